/*
 * Turns RGBA pixels into a short BlurHash text. The pixels are made linear, projected onto a small
 * grid of cosine waves, and the resulting factors are quantised and written in base 83. The text
 * holds the grid size, the largest wave strength, the average colour and then the remaining
 * factors in row order, so a 4 x 3 grid gives 1 + 1 + 4 + 11 * 2 = 28 characters.
 */
#include "pictures/blurhash.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace nuvel::pictures {
namespace {

// A digit's value is its position here, so the order is part of the format.
constexpr char BASE83[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";

// Writes the highest digit first at a fixed length: 100 in two digits is 1 and 17, so `1H`. Digits
// above the length are dropped, so callers keep values below 83 to that power.
void encode83(std::string& out, long value, int length) {
  for (int i = 1; i <= length; ++i) {
    long digit = (value / long(std::pow(83, length - i))) % 83;
    out += BASE83[digit];
  }
}

double srgb_to_linear(std::uint8_t v) {
  double x = v / 255.0;
  return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

long linear_to_srgb(double v) {
  double x = std::clamp(v, 0.0, 1.0);
  return x <= 0.0031308 ? long(std::trunc(x * 12.92 * 255 + 0.5))
                        : long(std::trunc((1.055 * std::pow(x, 1 / 2.4) - 0.055) * 255 + 0.5));
}

// The root is taken of the size and the sign put back, since a fractional power of a negative
// number is not a number.
double sign_pow(double v, double e) { return std::copysign(std::pow(std::fabs(v), e), v); }

// Maps -max..max to 0..18 with zero in the middle: 0 gives floor(9.5) = 9, the maximum 18 and its
// negative 0.
long quantise_ac(double v, double max_value) {
  return long(std::floor(std::clamp(std::floor(sign_pow(v / max_value, 0.5) * 9 + 9.5), 0.0, 18.0)));
}

}  // namespace

std::optional<std::string> blurhash_encode(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, int xc, int yc) {
  if (xc < 1 || xc > 9 || yc < 1 || yc > 9 || width == 0 || height == 0) return std::nullopt;
  if (rgba.size() != std::size_t(width) * height * 4) return std::nullopt;

  // Linearised channels once, then one cosine table per axis.
  std::vector<std::array<double, 3>> linear(std::size_t(width) * height);
  for (std::size_t i = 0; i < linear.size(); ++i)
    linear[i] = {srgb_to_linear(rgba[4 * i]), srgb_to_linear(rgba[4 * i + 1]), srgb_to_linear(rgba[4 * i + 2])};
  auto table = [](int comps, std::uint32_t n) {
    std::vector<double> t(std::size_t(comps) * n);
    for (int c = 0; c < comps; ++c)
      for (std::uint32_t p = 0; p < n; ++p) t[std::size_t(c) * n + p] = std::cos(std::numbers::pi * c * p / n);
    return t;
  };
  auto cos_x = table(xc, width), cos_y = table(yc, height);

  std::vector<std::array<double, 3>> factors;
  for (int j = 0; j < yc; ++j) {
    for (int i = 0; i < xc; ++i) {
      // The constant wave is a plain average, which makes the first factor the average colour; the
      // others count double.
      double norm = (i == 0 && j == 0) ? 1 : 2;
      std::array<double, 3> sum{0, 0, 0};
      for (std::uint32_t y = 0; y < height; ++y) {
        double cy = cos_y[std::size_t(j) * height + y];
        for (std::uint32_t x = 0; x < width; ++x) {
          double basis = norm * cos_x[std::size_t(i) * width + x] * cy;
          const auto& px = linear[std::size_t(y) * width + x];
          sum[0] += basis * px[0];
          sum[1] += basis * px[1];
          sum[2] += basis * px[2];
        }
      }
      double scale = 1.0 / (double(width) * height);
      factors.push_back({sum[0] * scale, sum[1] * scale, sum[2] * scale});
    }
  }

  std::string out;
  // Both grid sizes share one digit: 4 x 3 is 3 + 2 * 9 = 21, written `L`.
  encode83(out, (xc - 1) + (yc - 1) * 9, 1);
  double max_value = 1;
  if (factors.size() > 1) {
    double actual = 0;
    for (std::size_t k = 1; k < factors.size(); ++k)
      for (double v : factors[k]) actual = std::max(actual, std::fabs(v));
    // The factors below are divided by the quantised maximum, not the measured one, because a
    // reader only has the former. A measured 0.5 gives 82, read back as 83 / 166 = 0.5.
    long quantised = long(std::floor(std::clamp(std::floor(actual * 166 - 0.5), 0.0, 82.0)));
    max_value = (quantised + 1) / 166.0;
    encode83(out, quantised, 1);
  } else {
    encode83(out, 0, 1);
  }
  const auto& dc = factors[0];
  encode83(out, (linear_to_srgb(dc[0]) << 16) + (linear_to_srgb(dc[1]) << 8) + linear_to_srgb(dc[2]), 4);
  for (std::size_t k = 1; k < factors.size(); ++k) {
    const auto& f = factors[k];
    // Three values of 0..18 make at most 6858, which fits two digits, as 83 * 83 is 6889.
    encode83(out,
             quantise_ac(f[0], max_value) * 19 * 19 + quantise_ac(f[1], max_value) * 19 + quantise_ac(f[2], max_value),
             2);
  }
  return out;
}

}  // namespace nuvel::pictures
