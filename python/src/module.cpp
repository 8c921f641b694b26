// The kvextractor._native extension: the C interface of the library, with the GIL released
// around every call that does real work, plus the image reader of the kvextract tool.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "KVExtractor.h"
#include "busy.h"
#include "common.h"
#include "details.h"
#include "formats.h"
#include "image_io.h"
#include "match.h"

namespace py = pybind11;

namespace kvepy {
namespace {

static_assert(sizeof(Minutia) == 8 && offsetof(Minutia, type) == 6);
static_assert(sizeof(SingularPoint) == 8 && offsetof(SingularPoint, type) == 6);

constexpr int kTemplateCapacity = 1024;

struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

py::bytes bytesOf(const void* data, size_t size) {
  return py::bytes(static_cast<const char*>(data), size);
}

// One handle, used by one thread at a time: every call takes the lock without waiting and
// raises BusyError when another thread holds it.
class NativeExtractor {
 public:
  NativeExtractor() {
    if (KVE_Create(&handle_) != KVE_OK) throw std::bad_alloc();
  }
  ~NativeExtractor() { KVE_Delete(handle_); }
  NativeExtractor(const NativeExtractor&) = delete;
  NativeExtractor& operator=(const NativeExtractor&) = delete;

  int mode() {
    const Guard guard(*this);
    int value = 0;
    KVE_GetMode(handle_, &value);
    return value;
  }
  int setMode(int value) {
    const Guard guard(*this);
    return KVE_SetMode(handle_, value);
  }
  int parameter(int id) {
    const Guard guard(*this);
    int value = 0;
    if (KVE_GetParameter(handle_, id, &value) != KVE_OK) throw py::value_error("unknown parameter");
    return value;
  }
  int setParameter(int id, int value) {
    const Guard guard(*this);
    return KVE_SetParameter(handle_, id, &value);
  }
  int setKey(const py::bytes& key) {
    const std::string bytes = key;
    if (bytes.size() != 32) throw py::value_error("a key is 32 bytes");
    const Guard guard(*this);
    return KVE_SetEncryptionKey(handle_, reinterpret_cast<const unsigned char*>(bytes.data()));
  }

  // image: a C-contiguous 2-D buffer of bytes. strict2005: write the ISO record in its strict
  // 2005 form, as kvextract --iso2005 does (the extractor must be set to ISO output). Returns
  // (status, quality, template, minutiae, singular points, origin x, origin y, output dpi,
  // mode); minutiae and singular points are packed records (Minutia, SingularPoint), empty
  // when no template was made.
  py::tuple extract(const py::buffer& image, int dpi, bool strict2005) {
    const py::buffer_info info = image.request();
    if (info.ndim != 2 || info.itemsize != 1 || info.strides[1] != 1 ||
        info.strides[0] != info.shape[1])
      throw py::value_error("extract takes a C-contiguous 2-D buffer of bytes");
    if (info.shape[0] > 32767 || info.shape[1] > 32767)
      throw py::value_error("image sides are at most 32767 pixels");
    const Guard guard(*this);
    const auto* pixels = static_cast<const unsigned char*>(info.ptr);
    const int width = static_cast<int>(info.shape[1]), height = static_cast<int>(info.shape[0]);
    std::vector<uint8_t> templ(kTemplateCapacity);
    int size = 0, quality = 0, status = KVE_ERROR, activeMode = 0;
    ExtractionDetails details;
    {
      const py::gil_scoped_release release;
      if (strict2005) {
        kvetool::GreyImage grey;
        grey.width = width;
        grey.height = height;
        grey.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
        kvetool::ExtractOptions options;
        options.dpi = dpi;
        options.iso = options.iso2005 = true;
        const kvetool::ExtractOutcome outcome = kvetool::runExtract(handle_, grey, options);
        status = outcome.status;
        quality = outcome.quality;
        templ = outcome.templateBytes;
        size = static_cast<int>(templ.size());
      } else {
        status = KVE_Extract(handle_, pixels, width, height, dpi, templ.data(), &size, &quality);
      }
      KVE_GetMode(handle_, &activeMode);
      if (!produced(status) || size < 0 || size > static_cast<int>(templ.size())) size = 0;
      if (size > 0) details = lastExtraction(handle_);
    }
    return py::make_tuple(
        status, quality, bytesOf(templ.data(), static_cast<size_t>(size)),
        bytesOf(details.minutiae.data(), details.minutiae.size() * sizeof(Minutia)),
        bytesOf(details.singularPoints.data(),
                details.singularPoints.size() * sizeof(SingularPoint)),
        details.originX, details.originY, details.outputDpi, activeMode);
  }

  py::tuple cipher(bool encrypt, const py::bytes& data) {
    const std::string in = data;
    if (in.size() > (1u << 24)) throw py::value_error("a template is at most 16 MiB");
    const size_t capacity = (in.size() + 31) / 32 * 32;
    std::vector<unsigned char> out(capacity + 1);  // never empty: the call needs a buffer
    int size = static_cast<int>(capacity);
    const unsigned char empty = 0;
    const auto* source = in.empty() ? &empty : reinterpret_cast<const unsigned char*>(in.data());
    const int length = static_cast<int>(in.size());
    const Guard guard(*this);
    int status = KVE_ERROR;
    {
      const py::gil_scoped_release release;
      status = encrypt ? KVE_EncryptTemplate(handle_, source, length, out.data(), &size)
                       : KVE_DecryptTemplate(handle_, source, length, out.data(), &size);
    }
    if (status != KVE_OK) size = 0;
    return py::make_tuple(status, bytesOf(out.data(), static_cast<size_t>(size)));
  }

 private:
  static bool produced(int status) {
    return status == KVE_OK ||
           (status <= KVE_ERR_CORE_NOT_DETECTED && status >= KVE_ERR_MOVE_FINGER_TO_LEFT_BOTTOM);
  }

  struct Guard {
    explicit Guard(NativeExtractor& owner) : lock(owner.busy_, std::try_to_lock) {
      if (!lock.owns_lock()) throw BusyError("the extractor is in use by another thread");
    }
    std::unique_lock<std::mutex> lock;
  };

  Extractor* handle_ = nullptr;
  std::mutex busy_;
};

// The reader reports success as true, or as the first value of its status enumeration.
[[maybe_unused]] bool loaded(bool ok) { return ok; }
template <typename Status>
bool loaded(Status status) {
  return status == Status{};
}

// Reads an image file as the kvextract tool does. Returns (pixels, dpi stated by the file or
// 0, notes on conversions); raises ImageError with the tool's message.
py::tuple loadImage(const py::bytes& path) {
  const std::string name = path;
  kvetool::GreyImage image;
  std::string error;
  std::vector<std::string> notes;
  bool ok = false;
  {
    const py::gil_scoped_release release;
    ok = loaded(kvetool::loadGreyImage(name, image, error, notes));
  }
  if (!ok) throw ImageError(error);
  py::array_t<uint8_t> pixels({image.height, image.width});
  std::memcpy(pixels.mutable_data(), image.pixels.data(), image.pixels.size());
  return py::make_tuple(pixels, image.dpi, notes);
}

py::tuple errorMessage(int status) {
  char text[64] = {};
  const int result = KVE_GetErrorString(status, text);
  return py::make_tuple(result, std::string(text));
}

}  // namespace
}  // namespace kvepy

PYBIND11_MODULE(_native, m) {
  using kvepy::NativeExtractor;
  m.doc() = "The library's C interface; use the kvextractor package, not this module.";
  py::register_exception<kvepy::BusyError>(m, "BusyError", PyExc_RuntimeError);
  py::register_exception<kvepy::ImageError>(m, "ImageError", PyExc_ValueError);
  py::class_<NativeExtractor>(m, "NativeExtractor", "One library extractor handle.")
      .def(py::init<>())
      .def("mode", &NativeExtractor::mode, "The current mode, 1001..1004.")
      .def("set_mode", &NativeExtractor::setMode, "Selects a mode; returns the status.")
      .def("parameter", &NativeExtractor::parameter, "The value of parameter 301, 302 or 311.")
      .def("set_parameter", &NativeExtractor::setParameter, "Sets a parameter; returns the status.")
      .def("set_key", &NativeExtractor::setKey,
           "Installs a 32-byte cipher key; returns the status.")
      .def("extract", &NativeExtractor::extract, py::arg("image"), py::arg("dpi"),
           py::arg("strict2005") = false, "Extracts from a C-contiguous 2-D byte buffer.")
      .def("cipher", &NativeExtractor::cipher, py::arg("encrypt"), py::arg("data"),
           "Enciphers or deciphers a template; returns (status, bytes).");
  m.def("load_image", &kvepy::loadImage, py::arg("path"),
        "Reads a BMP, PNG, JPEG or PGM file as 8-bit grey: (pixels, dpi, notes).");
  m.def("error_message", &kvepy::errorMessage, py::arg("status"),
        "The message of a status code: (result of the lookup, text).");
  m.attr("TEMPLATE_CAPACITY") = kvepy::kTemplateCapacity;
  kvepy::bindMatcher(m);
  kvepy::bindFormats(m);
}
