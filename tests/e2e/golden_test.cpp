// Pinned output: status, quality, size and the SHA-256 of the whole caller buffer (the template
// and the zero fill behind it) of drawn, sample and real prints in every mode and both formats.
// Any change of a stage's arithmetic shows here; a speed-up must leave every pin in place.
// KVE_GOLDEN_PRINT=1 prints the table of the current build instead of checking it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/sha256.h"
#include "support/synthetic.h"

namespace {

using kvetest::sha256Hex;

struct Pin {
  const char* print;
  int mode;
  bool iso;
  int status, quality, size;
  const char* sha256;
};

// Generated with KVE_GOLDEN_PRINT=1.
constexpr Pin kPins[] = {
    {"drawn 388 x 374", 1001, false, 0, 100, 367,
     "7e290a5f747e51b3e06909251c10d3b80665707f11354ee9c2394c522e55847e"},
    {"drawn 388 x 374", 1001, true, 0, 100, 222,
     "d474a218096c55d8a4105278dd66382b58bd397655422396c5082c99fa9ea12b"},
    {"drawn 388 x 374", 1002, false, 0, 100, 378,
     "fc1f60c92360f5a69d79373606b3c8699f2168150f207c51d44e610f29b5ce28"},
    {"drawn 388 x 374", 1002, true, 0, 100, 222,
     "f0b2daf03f932d762ffbca09eaafa3c631da3d2a6ddd15480aecc0d481be0762"},
    {"drawn 388 x 374", 1003, false, 0, 100, 382,
     "ef1d881b190944b973163b80829bfb20d76a673291d88548ac0d6c95bb4efa73"},
    {"drawn 388 x 374", 1003, true, 0, 100, 228,
     "898645af41d74c7f23135f54f5e159d8235c906017a40cc25e6d304e33125f75"},
    {"drawn 388 x 374", 1004, false, 0, 100, 371,
     "052c18c6637c7a017236645011272cbda7668c377e5e2e2e064f4d0513e21ff3"},
    {"drawn 388 x 374", 1004, true, 0, 100, 228,
     "1ed88c005d95e4e998141a6019fb50da5db7501b9c1b088e3308fb55d736e72b"},
    {"drawn 640 x 640", 1001, false, 0, 100, 382,
     "56bbedadd05a11de4dc2ec6d499352a5c710081355bac048f7f7eab5c6fe6ed9"},
    {"drawn 640 x 640", 1001, true, 0, 100, 306,
     "621d5d090f7a07591c1aef7bde99db2dd6a04c1ac01e295355a63337d2f58b5b"},
    {"drawn 640 x 640", 1002, false, 0, 100, 382,
     "cbe41f5b3443b861a331c0e9e4dc8ad9e270fde6c1d004a1e0251155a7e5a4fd"},
    {"drawn 640 x 640", 1002, true, 0, 100, 306,
     "621d5d090f7a07591c1aef7bde99db2dd6a04c1ac01e295355a63337d2f58b5b"},
    {"drawn 640 x 640", 1003, false, 0, 100, 378,
     "e548d7f2da7b4ef3e4b095965ee862d2e46510a7533fcc628789de7ca1c18de9"},
    {"drawn 640 x 640", 1003, true, 0, 100, 300,
     "99276ce7258239173f62c7fa69889df21b44035b78a881e868410b8b00111d97"},
    {"drawn 640 x 640", 1004, false, 0, 100, 372,
     "b08d357879f758d406220fdc445e7b417b6f3970ca57b938bbc1b13dd8fa6ab1"},
    {"drawn 640 x 640", 1004, true, 0, 100, 276,
     "defd6c1a53e8bf8a1fe709ccb4cfc325b71be6878364f0e5c78b64a38a49b829"},
    {"synthetic 300 x 400", 1001, false, -302, 56, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"synthetic 300 x 400", 1001, true, -302, 56, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"synthetic 300 x 400", 1002, false, -302, 58, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"synthetic 300 x 400", 1002, true, -302, 58, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"synthetic 300 x 400", 1003, false, -302, 58, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"synthetic 300 x 400", 1003, true, -302, 58, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"synthetic 300 x 400", 1004, false, -302, 58, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"synthetic 300 x 400", 1004, true, -302, 58, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"samples/001f04_b.bmp", 1001, false, 0, 96, 381,
     "705e247b20f187b6518e238ed3e6429af70aa7b296b530aa9a637e2b1089c9f8"},
    {"samples/001f04_b.bmp", 1001, true, 0, 96, 306,
     "d389ae13be954a0dd03471f24dc0f7f0dda53ce6dea66de5ee084de43d993454"},
    {"samples/001f04_b.bmp", 1002, false, 0, 95, 376,
     "90c1ab9e40f0dadef5315ee4cf496881f2416dd2381e7d42acd5d210a713f05b"},
    {"samples/001f04_b.bmp", 1002, true, 0, 95, 282,
     "1e2844c42e3c54ce09062ff71b10c8e2b40056cf778e4baf3e18d8563811c49e"},
    {"samples/001f04_b.bmp", 1003, false, 0, 97, 383,
     "0ffd03258c424f0fe3a62fa3ba75e6681a039d369435ba4c7a8c18e87c83daff"},
    {"samples/001f04_b.bmp", 1003, true, 0, 97, 264,
     "79ed0f3c931dbc5a19a417c6f8816e423e275a7e0c19ed6652bfb6d5a59f2989"},
    {"samples/001f04_b.bmp", 1004, false, 0, 96, 380,
     "1bfde6a49bfccb219b8a7aeb61f17916a5062a5b3ab324d1af3acf2d5dbb9e82"},
    {"samples/001f04_b.bmp", 1004, true, 0, 96, 288,
     "27ce198ad6f02218f11128a2d6ae105189701a5d8caba487289c43061f68e438"},
    {"samples/001f06_b.bmp", 1001, false, -302, 0, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"samples/001f06_b.bmp", 1001, true, -302, 0, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"samples/001f06_b.bmp", 1002, false, -302, 0, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"samples/001f06_b.bmp", 1002, true, -302, 0, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"samples/001f06_b.bmp", 1003, false, -302, 0, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"samples/001f06_b.bmp", 1003, true, -302, 0, -1,
     "d3e55b36c35d6d7be1e31fe9668ea77943a6bf5bc5c6697841cd780761666d3c"},
    {"samples/001f06_b.bmp", 1004, false, 0, 96, 384,
     "9cc7d7882776e6292644a82d4c026fac31fbef7dca2787bcff9c0ad563291c40"},
    {"samples/001f06_b.bmp", 1004, true, 0, 96, 294,
     "8ebe36dc8082710ce0b4a83c6592a86d42b6c55c758dc443583f538f0cc3bbab"},
    {"samples/001f07_a.bmp", 1001, false, 0, 90, 376,
     "a0288c5d1935ba5f362f264da46dc74f83ca45746d09e6fefcd182dee50e3eab"},
    {"samples/001f07_a.bmp", 1001, true, 0, 90, 276,
     "0af4b32cf869187582c2baa0155c7da5cb63c96a6c5839460e235f28727e4d16"},
    {"samples/001f07_a.bmp", 1002, false, 0, 90, 379,
     "bf724810d843dfd68a88fa7dab756451dcfcd2b00b473526265be787f394a658"},
    {"samples/001f07_a.bmp", 1002, true, 0, 90, 276,
     "4e293d672ba6a071d77bf1781e620143668552f5478a3362d2142952e6c1fe31"},
    {"samples/001f07_a.bmp", 1003, false, 0, 90, 380,
     "d9b04e7cd82cb6837d2886d44a5ccda6ce01f420ef38cacee80a39c019a148a8"},
    {"samples/001f07_a.bmp", 1003, true, 0, 90, 282,
     "c9e6bd418972d9d4ca6e47bd290429f467ca181c1b0b88f0e87d7c23c485a64e"},
    {"samples/001f07_a.bmp", 1004, false, 0, 91, 377,
     "c58591cec87e5eebdbb9f96f06a71d98c3b41e8c80f4a998ae5dae82705c0a05"},
    {"samples/001f07_a.bmp", 1004, true, 0, 91, 246,
     "38f0e1f06122000f8de63ee8daac914d00deaab42a9946256e8f7f51eb49e658"},
    {"fvc2002_db1b/101_1.bmp", 1001, false, 0, 82, 267,
     "fc3dd50adc408147c96264af327492554b9f0becfad375acd4eb99e89fd0710a"},
    {"fvc2002_db1b/101_1.bmp", 1001, true, 0, 82, 156,
     "7f9b781c61c0f82e96c5167d7605a13463eac3f3ec55f469849515333e2f80b8"},
    {"fvc2002_db1b/101_1.bmp", 1002, false, 0, 80, 293,
     "74b6ae14e97dea48d314ccc14cf51ded2a1b77f7f1af3a01b72aef0270cd9bb7"},
    {"fvc2002_db1b/101_1.bmp", 1002, true, 0, 80, 156,
     "f9cba0152feea091f8d408ab7c790a583a05f9f09f9d4000ff965b9b8642253d"},
    {"fvc2002_db1b/101_1.bmp", 1003, false, 0, 82, 274,
     "c28286755ab3b8efd0e3b1cf73783155a2e7104f4a58dd222b85362f19cd6f7b"},
    {"fvc2002_db1b/101_1.bmp", 1003, true, 0, 82, 156,
     "1989aa603a7d8a840b46c23640ab72c9756a6e87d94a9e2859dc9c391c6dd250"},
    {"fvc2002_db1b/101_1.bmp", 1004, false, 0, 82, 291,
     "0e959b83232efc868cc89fd77f1c90871b570b16d039b0774f996eb2e57bb0cf"},
    {"fvc2002_db1b/101_1.bmp", 1004, true, 0, 82, 162,
     "44e700534ec97af434460b5d2b92e60aa419ed2c6b7abcdd7510c37e01771b1e"},
    {"fvc2002_db2b/101_1.bmp", 1001, false, 0, 98, 366,
     "cca17d1ec4e569fcf83b58c024456510ba76d5a121923aaedf17d2e79ec25b49"},
    {"fvc2002_db2b/101_1.bmp", 1001, true, 0, 98, 342,
     "19970495b160576505db3a41c898252eb3c1d40dde8e2e39c6898fe75a28a105"},
    {"fvc2002_db2b/101_1.bmp", 1002, false, 0, 98, 376,
     "441a0c11ab16dd7a6a05c3b710f989093eb9902d6f6b401272e24ad3a3cf8202"},
    {"fvc2002_db2b/101_1.bmp", 1002, true, 0, 98, 318,
     "faf6e115bc8aad97c4324c2a12444a656b0314d4b2d8d1153903383a2f6b6a8a"},
    {"fvc2002_db2b/101_1.bmp", 1003, false, 0, 99, 378,
     "3e3f11a760e494c9222cd5680e21f32a97d9e7579371fba9fefbe7821f3d50c1"},
    {"fvc2002_db2b/101_1.bmp", 1003, true, 0, 99, 348,
     "ad97a046d1f6e26348f4c2080f3906a623ab5fd70bd2ac76e7c19c5b1e31b756"},
    {"fvc2002_db2b/101_1.bmp", 1004, false, 0, 97, 384,
     "f5f036560be1601399da5d2eadfd957134a9f1cccc85075886da306560b62e8e"},
    {"fvc2002_db2b/101_1.bmp", 1004, true, 0, 97, 330,
     "0c286d24929b93a93d7927de35bd5284d8ce37e0e6cce0c663049d53e8c8f91a"},
    {"fvc2004_db1b/101_1.bmp", 1001, false, 0, 61, 358,
     "33328dc9ea36f44888fe88bb64d8a84100637b9cb934e11a03bc981cd4b10bf2"},
    {"fvc2004_db1b/101_1.bmp", 1001, true, 0, 61, 174,
     "0e3f66566246e4da50aee51e68673a642992c549fb82ce43c7f453d943c9f25a"},
    {"fvc2004_db1b/101_1.bmp", 1002, false, 0, 69, 286,
     "267c9e1ddd2f60e08354f3a01e6db38bcc21a67548794e1db13ab9fbbfbb1590"},
    {"fvc2004_db1b/101_1.bmp", 1002, true, 0, 69, 198,
     "d4100d9d4e8a547827ab9708fbca94bd08aa5355678a1a601e05109cc51db825"},
    {"fvc2004_db1b/101_1.bmp", 1003, false, 0, 59, 348,
     "155c57cb05724259863b746b2beaeef9c904bfb748a8413803ae8a43894d148a"},
    {"fvc2004_db1b/101_1.bmp", 1003, true, 0, 59, 162,
     "cfca4ff855bc5b32ed071257ac54c0376b5afbb017f3c2d21aebe000cf6cf95b"},
    {"fvc2004_db1b/101_1.bmp", 1004, false, 0, 64, 270,
     "d0268d9901aa354bd3f498e251dcf3045d4181422ea19915de52da4cd71694c7"},
    {"fvc2004_db1b/101_1.bmp", 1004, true, 0, 64, 186,
     "23aa548207ffd601adf429238568f415318aa8bab76f9fae28067081ef749667"},
    {"nist_minex_sd29/001f03_a.bmp", 1001, false, 0, 91, 375,
     "93c70e16d122949adbb221f74b17f03871df726dc4c67f8c4fa8d44190157915"},
    {"nist_minex_sd29/001f03_a.bmp", 1001, true, 0, 91, 270,
     "46830d551b570302812165c884231ac8e83b49ad8f8b69331c8647f3812d25d5"},
    {"nist_minex_sd29/001f03_a.bmp", 1002, false, 0, 91, 360,
     "61f56b8171c298071fdcb2a3eb91162d25b32d37f899b8c9de67d98592737bbe"},
    {"nist_minex_sd29/001f03_a.bmp", 1002, true, 0, 91, 258,
     "8e6452674fa4ab8ed1b1424056cb727ee138cfc71c7b94ae70f2ec6ae51d58db"},
    {"nist_minex_sd29/001f03_a.bmp", 1003, false, 0, 92, 380,
     "0ba4c991a51c660a882cd9bcc22c56ba249f48d4ed920b9b0126c0181cf95792"},
    {"nist_minex_sd29/001f03_a.bmp", 1003, true, 0, 92, 288,
     "b0390a77987386be256ae276c1ca5a78795510e7bf9af1d6eb81cf74d58e51a9"},
    {"nist_minex_sd29/001f03_a.bmp", 1004, false, 0, 91, 380,
     "105217b93b619e903d884dd84ce9efa7dd9cb0ad641b80a8e27d9651c8e5d507"},
    {"nist_minex_sd29/001f03_a.bmp", 1004, true, 0, 91, 258,
     "42513438b2ac97a9a969ec9b268098febe2032b72cd1c894a5b80a40baa3b1a2"},
};

constexpr int kTemplateSize = 384;
constexpr int kModes[] = {KVE_MODE_PROFILE_1, KVE_MODE_PROFILE_2, KVE_MODE_PROFILE_3,
                          KVE_MODE_DEFAULT};

struct Image {
  std::string name;
  std::vector<uint8_t> pixels;
  int width = 0, height = 0, dpi = 500;
  // Given at the resolution that makes the working image as large as the caller's in every
  // mode (550 dpi, 594 in mode 1002 with its 108 / 100) instead of `dpi`.
  bool workingSizeKept = false;
  int dpiFor(int mode) const {
    if (!workingSizeKept || mode == KVE_MODE_DEFAULT) return dpi;
    return mode == KVE_MODE_PROFILE_2 ? 594 : 550;
  }
};

bool printing() {
  const char* flag = std::getenv("KVE_GOLDEN_PRINT");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

// Every mode and format of one image against its pins (or printed as new pins).
void checkImage(const Image& image) {
  SCOPED_TRACE(image.name);
  for (int mode : kModes) {
    for (bool iso : {false, true}) {
      const kvee2e::Extraction e =
          kvee2e::extractOnce(image.pixels.data(), image.width, image.height, image.dpiFor(mode),
                              mode, iso, kTemplateSize);
      const std::vector<uint8_t> written(e.buffer.begin(), e.buffer.begin() + kTemplateSize);
      const std::string digest = sha256Hex(written);
      if (printing()) {
        std::printf("    {\"%s\", %d, %s, %d, %d, %d,\n     \"%s\"},\n", image.name.c_str(), mode,
                    iso ? "true" : "false", e.status, e.quality, e.size, digest.c_str());
        continue;
      }
      const Pin* pin = nullptr;
      for (const Pin& p : kPins)
        if (image.name == p.print && p.mode == mode && p.iso == iso) pin = &p;
      SCOPED_TRACE(testing::Message() << "mode " << mode << (iso ? " ISO" : " native"));
      ASSERT_NE(pin, nullptr) << "no pin";
      EXPECT_EQ(e.status, pin->status);
      EXPECT_EQ(e.quality, pin->quality);
      EXPECT_EQ(e.size, pin->size);
      EXPECT_EQ(digest, pin->sha256);
    }
  }
}

Image drawn(const char* name, int width, int height, unsigned seed, int minutiae) {
  return {name, kvee2e::minutiaePrint(width, height, seed, minutiae), width, height, 500};
}

bool loadImage(const std::string& name, const std::string& path, int dpi, Image& image) {
  if (!std::ifstream(path).good()) return false;
  image.name = name;
  image.dpi = dpi;
  return kvee2e::loadPrint(path, image.pixels, image.width, image.height);
}

TEST(GoldenTemplates, Sha256OfKnownInputs) {
  EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex({'a', 'b', 'c'}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(GoldenTemplates, DrawnPrints) {
  checkImage(drawn("drawn 388 x 374", 388, 374, 3, 30));
  Image largest = drawn("drawn 640 x 640", 640, 640, 11, 60);
  largest.workingSizeKept = true;
  checkImage(largest);
  const kvetest::SyntheticPrint whorl = kvetest::makeSyntheticPrint(300, 400, 5);
  checkImage({"synthetic 300 x 400", whorl.pixels, whorl.width, whorl.height, 500});
}

TEST(GoldenTemplates, SamplePrints) {
  for (const char* file : {"001f04_b.bmp", "001f06_b.bmp", "001f07_a.bmp"}) {
    Image image;
    ASSERT_TRUE(loadImage(std::string("samples/") + file,
                          std::string(KVE_SOURCE_DIR) + "/samples/" + file, 500, image));
    checkImage(image);
  }
}

TEST(GoldenTemplates, RealPrints) {
  const std::string root = std::string(KVE_SHARED_DIR) + "/fingerprints/";
  struct File {
    const char* path;
    int dpi;
  };
  const File files[] = {{"fvc2002_db1b/101_1.bmp", 500},
                        {"fvc2002_db2b/101_1.bmp", 569},
                        {"fvc2004_db1b/101_1.bmp", 500},
                        {"nist_minex_sd29/001f03_a.bmp", 500}};
  int found = 0;
  for (const File& f : files) {
    Image image;
    if (!loadImage(f.path, root + f.path, f.dpi, image)) continue;
    ++found;
    checkImage(image);
  }
  if (found == 0) GTEST_SKIP() << "no shared prints";
}

}  // namespace
