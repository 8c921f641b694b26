#include "support/minutiae_reference.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "core/settings.h"
#include "minutiae/thinning.h"
#include "ridge/direction_field.h"
#include "support/simd.h"
#include "support/skeleton_fixtures.h"

namespace kvetest {
namespace {

int heightOf(const Rows& s) { return static_cast<int>(s.size()); }
int widthOf(const Rows& s) { return s.empty() ? 0 : static_cast<int>(s[0].size()); }

// Delete rule: one valley-to-ridge transition around the circle N, NE, ..., NW with 3..7 ridge
// neighbours and neither N, E, W nor N, S, W all ridge; or one of the six staircases.
bool deletes(int index) {
  auto ridge = [index](int bit) { return ((index >> bit) & 1) != 0; };
  const int N = 0, NE = 1, E = 2, SE = 3, S = 4, SW = 5, W = 6, NW = 7;
  int b = 0, a = 0;
  for (int i = 0; i < 8; ++i) {
    b += ridge(i);
    if (!ridge(i) && ridge((i + 1) % 8)) ++a;
  }
  if (a == 1 && b >= 3 && b <= 7 && !(ridge(N) && ridge(E) && ridge(W)) &&
      !(ridge(N) && ridge(S) && ridge(W)))
    return true;
  return ridge(W) && !ridge(E) && b >= 3 &&
         ((ridge(N) && !ridge(NW) && !ridge(S) && !ridge(SE)) ||
          (ridge(S) && !ridge(SW) && !ridge(N) && !ridge(NE)));
}

int naiveCrossingNumber(const Rows& s, int r, int c) {
  const int dr[9] = {-1, -1, 0, 1, 1, 1, 0, -1, -1}, dc[9] = {0, 1, 1, 1, 0, -1, -1, -1, 0};
  int n = 0;
  for (int i = 0; i < 8; ++i)
    if (s[r + dr[i]][c + dc[i]] == 255 && s[r + dr[i + 1]][c + dc[i + 1]] == 0) ++n;
  return n;
}

void naiveRidgeStep(const Rows& s, int& r, int& c) {
  const int dr[8] = {-1, 0, 1, 0, -1, 1, 1, -1}, dc[8] = {0, 1, 0, -1, 1, 1, -1, -1};
  for (int i = 0; i < 8; ++i)
    if (s[r + dr[i]][c + dc[i]] == 0) {
      r += dr[i];
      c += dc[i];
      return;
    }
}

bool inTraceArea(const Rows& s, int r, int c) {
  return r >= 1 && r <= heightOf(s) - 2 && c >= 1 && c <= widthOf(s) - 2;
}

int folded(int p, int q) {
  const int d = p > q ? p - q : q - p;
  return d > 180 ? 360 - d : d;
}

}  // namespace

int naiveRidgeDensity(const Rows& image, const Rows& field) {
  const int h = heightOf(image), w = widthOf(image);
  if (h <= 2) return 0;
  long n = 0, e = 0;
  for (int r = 1; r <= h - 2; ++r)
    for (int c = 1; c <= w - 2; ++c) {
      if ((field[r][c] & 0x80) != 0) continue;
      ++n;
      int sum = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) sum += image[r + dr][c + dc];
      if (sum >= 9 && sum <= 2286) ++e;
    }
  return n == 0 ? 0 : static_cast<int>(e * 255 / n);
}

Rows naiveThinning(Rows image, int limit) {
  const int h = heightOf(image), w = widthOf(image);
  std::vector<int> done(static_cast<size_t>(h), 0);
  for (int pass = limit; pass > 0; --pass) {
    const Rows start = image;
    int deleted = 0;
    for (int r = 1; r <= h - 2; ++r) {
      if (done[r] != 0) continue;
      done[r] = 1;
      for (int c = 1; c <= w - 2; ++c) {
        if (start[r][c] != 0) continue;
        auto bit = [&](int dr, int dc, int weight) {
          return start[r + dr][c + dc] == 0 ? weight : 0;
        };
        const int index = bit(-1, 0, 1) + bit(-1, 1, 2) + bit(0, 1, 4) + bit(1, 1, 8) +
                          bit(1, 0, 16) + bit(1, -1, 32) + bit(0, -1, 64) + bit(-1, -1, 128);
        if (deletes(index)) {
          image[r][c] = 255;
          done[r] = 0;
          ++deleted;
        }
      }
    }
    if (deleted == 0) break;
  }
  return image;
}

int naiveEndingDirection(Rows& s, int r0, int c0, int maxSteps, int minSteps) {
  std::vector<std::pair<int, int>> recorded;
  int r = r0, c = c0, steps = 0;
  for (int k = 0; k < maxSteps; ++k) {
    if (!inTraceArea(s, r, c) || naiveCrossingNumber(s, r, c) != 1) break;
    s[r][c] = 255;
    recorded.push_back({r, c});
    naiveRidgeStep(s, r, c);
    ++steps;
  }
  for (const auto& p : recorded) s[p.first][p.second] = 0;
  return steps < minSteps ? -20 : kve::directionToward(c0, r0, c, r);
}

int naiveBifurcationDirection(Rows& s, int r0, int c0, int maxSteps, int minSteps) {
  const int nr[4] = {-1, 0, 1, 0}, nc[4] = {0, 1, 0, -1};  // N, E, S, W
  std::vector<std::pair<int, int>> recorded;
  int a[3] = {-10, -10, -10};
  for (int b = 0; b < 3; ++b) {
    int remembered[4];
    for (int i = 0; i < 4; ++i) remembered[i] = s[r0 + nr[i]][c0 + nc[i]];
    bool hidden[4] = {false, false, false, false};
    int r = r0, c = c0, steps = 0;
    for (int k = 0; k < maxSteps; ++k) {
      if (!inTraceArea(s, r, c)) break;
      if (steps >= 3 && naiveCrossingNumber(s, r, c) != 1) break;
      s[r][c] = 255;
      recorded.push_back({r, c});
      naiveRidgeStep(s, r, c);
      ++steps;
      if (steps == 1) {
        if (c == c0) hidden[1] = hidden[3] = true;
        if (r == r0) hidden[0] = hidden[2] = true;
        for (int i = 0; i < 4; ++i)
          if (hidden[i]) s[r0 + nr[i]][c0 + nc[i]] = 255;
      }
      if (steps == 2)
        for (int i = 0; i < 4; ++i)
          if (hidden[i]) s[r0 + nr[i]][c0 + nc[i]] = remembered[i];
    }
    if (steps < 2)  // stopped before its second step: the hidden neighbours come back too
      for (int i = 0; i < 4; ++i)
        if (hidden[i]) s[r0 + nr[i]][c0 + nc[i]] = remembered[i];
    if (steps < minSteps) break;
    a[b] = kve::directionToward(c0, r0, c, r);
  }
  for (const auto& p : recorded) s[p.first][p.second] = 0;
  if (a[0] < 0 || a[1] < 0 || a[2] < 0) return -666;
  const int d21 = folded(a[2], a[1]), d10 = folded(a[1], a[0]), d20 = folded(a[2], a[0]);
  int p = a[2], q = a[1], closest = d21;
  if (d10 < d21) p = a[1], q = a[0], closest = d10;
  if (d20 < closest) p = a[2], q = a[0], closest = d20;
  const int widest = std::max(d21, std::max(d10, d20));
  if (closest == 0 || widest < 90) return -20;
  const int diff = p > q ? p - q : q - p;
  if (diff <= 180) return (p + q) / 2;
  int mean = std::max(p, q) + (360 - diff) / 2;
  return mean >= 360 ? mean - 360 : mean;
}

int naiveOrientationSpread(const Rows& field, int r, int c, int radius) {
  const int h = heightOf(field), w = widthOf(field);
  const int c0 = field[r][c] & 127;
  if (c0 == 127) return 0;
  long sum = 0, count = 0;
  for (int y = std::max(0, r - radius); y <= std::min(h - 1, r + radius); ++y)
    for (int x = std::max(0, c - radius); x <= std::min(w - 1, c + radius); ++x) {
      const int v = field[y][x] & 127;
      if (v == 127) continue;
      int d = v > c0 ? v - c0 : c0 - v;
      if (d > 60) d = 120 - d;
      sum += d;
      ++count;
    }
  return static_cast<int>(sum * 255 / (count * 60));
}

NaiveCandidates naiveDetection(Rows s, const Rows& field) {
  const int h = heightOf(s), w = widthOf(s);
  NaiveCandidates out;
  for (int r = 2; r <= h - 3; ++r)
    for (int c = 2; c <= w - 3; ++c) {
      if ((field[r][c] & 0x80) != 0 || s[r][c] != 0) continue;
      const int cn = naiveCrossingNumber(s, r, c);
      if (cn != 1 && cn != 3) continue;
      const int angle = cn == 1 ? naiveEndingDirection(s, r, c, 20, 20)
                                : naiveBifurcationDirection(s, r, c, 20, 10);
      if (out.size() < 1000)
        out.push_back({c, r, angle, cn == 1 ? 0 : 1, naiveOrientationSpread(field, r, c, 10)});
    }
  return out;
}

void naiveValidation(NaiveCandidates& m, const Rows& field) {
  const int n = static_cast<int>(m.size()), h = heightOf(field), w = widthOf(field);
  auto v = [&m](int i, int j) {
    const int dx = m[i].x - m[j].x, dy = m[i].y - m[j].y;
    return dx * dx + dy * dy;
  };
  for (int i = 0; i < n; ++i) {
    int near = 0;
    for (int j = 0; j < n; ++j)
      if (j != i && v(i, j) < 196) ++near;
    if (near > 5) m[i].angle = -15;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (j == i || m[i].angle < 0 || m[j].angle < 0 || v(i, j) >= 36) continue;
      if (!(m[i].type != 0 && m[j].type != 0) && v(i, j) >= 4) continue;
      int d = m[i].angle - m[j].angle;
      if (d < 0) d += 360;
      if (std::abs(d - 180) < 28) m[i].angle = m[j].angle = -45;
    }
  for (auto& c : m) {
    if (c.angle < 0) continue;
    bool outside = false;
    for (int y = std::max(0, c.y - 10); y <= std::min(c.y + 10, h - 2); ++y)
      for (int x = std::max(0, c.x - 10); x <= std::min(c.x + 10, w - 2); ++x)
        outside = outside || (field[y][x] & 0x80) != 0;
    if (outside) c.angle = -25;
  }
}

NaiveCandidates naiveSelection(const NaiveCandidates& m, int bw, int bh,
                               const std::vector<int>& blocks) {
  Rows grid(static_cast<size_t>(2 * bh + 4), std::vector<int>(static_cast<size_t>(2 * bw + 4), 0));
  for (int i = 0; i < bh; ++i)
    for (int j = 0; j < bw; ++j)
      if ((blocks[static_cast<size_t>(i * 40 + j)] & 127) != 127)
        grid[2 * i + 2][2 * j + 2] = grid[2 * i + 2][2 * j + 3] = grid[2 * i + 3][2 * j + 2] =
            grid[2 * i + 3][2 * j + 3] = 2;
  for (int r = 1; r <= 2 * bh + 2; ++r)
    for (int c = 1; c <= 2 * bw + 2; ++c)
      if (grid[r][c] == 0)
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc)
            if (grid[r + dr][c + dc] == 2) grid[r + dr][c + dc] = 1;
  const int n = static_cast<int>(m.size());
  std::vector<bool> inside(static_cast<size_t>(n));
  std::vector<int> near(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i)
    inside[i] = m[i].x >= 0 && m[i].y >= 0 && m[i].x / 8 < 2 * bw && m[i].y / 8 < 2 * bh &&
                grid[m[i].y / 8 + 2][m[i].x / 8 + 2] == 2;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      if (!inside[a] || !inside[b]) continue;
      const int dx = m[a].x - m[b].x, dy = m[a].y - m[b].y;
      if (dx * dx + dy * dy < 36) ++near[a], ++near[b];
    }
  NaiveCandidates out;
  for (int i = 0; i < n; ++i)
    if (inside[i] && near[i] < 2) out.push_back(m[i]);
  return out;
}

kve::GrayImage thresholded(kve::GrayImage image, int threshold) {
  for (int y = 0; y < image.allocHeight; ++y)
    for (int x = 0; x < image.allocWidth; ++x)
      image.row(y)[x] = image.row(y)[x] < threshold ? 0 : 255;
  return image;
}

kve::GrayImage maskedDirectionField(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  auto field = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int code = static_cast<int>((x * 3 + y * 2 + static_cast<int>(rng() % 25)) % 120);
      if (rng() % 40 == 0) code = 127;
      const int dx = x - width / 2, dy = y - height / 2;
      const bool outside =
          dx * dx * 10 / (width * width + 1) + dy * dy * 10 / (height * height + 1) >= 2;
      field.row(y)[x] = static_cast<uint8_t>(code | (outside ? 0x80 : 0));
    }
  return field;
}

kve::GrayImage strokeSkeleton(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  auto strokes = blankSkeleton(width, height);
  const int dirs[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  for (int k = 0; k < width * height / 800; ++k) {
    const int* d = dirs[rng() % 8];
    int x = static_cast<int>(rng() % static_cast<unsigned>(width));
    int y = static_cast<int>(rng() % static_cast<unsigned>(height));
    for (int len = 3 + static_cast<int>(rng() % 80); len > 0; --len) {
      if (x < 0 || y < 0 || x >= width || y >= height) break;
      strokes.row(y)[x] = 0;
      x += d[0];
      y += d[1];
    }
  }
  kve::ExtractorSettings settings;
  kve::thinRidges(settings, strokes.view(), kvetest::bestLevel());
  return strokes;
}

NaiveCandidates candidatesOf(const kve::CandidateList& list) {
  NaiveCandidates out;
  for (int i = 0; i < list.count; ++i)
    out.push_back({list.x[i], list.y[i], list.angle[i], list.type[i], list.quality[i]});
  return out;
}

void setCandidates(kve::CandidateList& list, const NaiveCandidates& m) {
  list.count = static_cast<int32_t>(m.size());
  for (size_t i = 0; i < m.size(); ++i) {
    list.x[i] = static_cast<int16_t>(m[i].x);
    list.y[i] = static_cast<int16_t>(m[i].y);
    list.angle[i] = static_cast<int16_t>(m[i].angle);
    list.type[i] = static_cast<uint8_t>(m[i].type);
    list.quality[i] = static_cast<uint8_t>(m[i].quality);
  }
}
}  // namespace kvetest
