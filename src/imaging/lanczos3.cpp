#include "imaging/lanczos3.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace imaging::detail {
namespace {

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x) { return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

// The source samples and weights of each output position along one axis.
struct Taps {
    std::vector<int> first;      // first source index
    std::vector<int> count;      // number of taps
    std::vector<double> weights; // `count` weights per output, packed; `stride` apart
    int stride = 0;
};

Taps taps_for(int in_size, int out_size) {
    Taps t;
    double scale = static_cast<double>(in_size) / out_size; // source pixels per output pixel
    double filter_scale = std::max(scale, 1.0);
    double support = 3.0 * filter_scale;
    t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.first.resize(out_size);
    t.count.resize(out_size);
    t.weights.assign(static_cast<size_t>(out_size) * t.stride, 0.0);
    for (int i = 0; i < out_size; ++i) {
        double center = (i + 0.5) * scale;
        int lo = std::max(0, static_cast<int>(std::floor(center - support)));
        int hi = std::min(in_size, static_cast<int>(std::ceil(center + support)));
        hi = std::min(hi, lo + t.stride);
        double sum = 0.0;
        double* w = &t.weights[static_cast<size_t>(i) * t.stride];
        for (int j = lo; j < hi; ++j) {
            w[j - lo] = lanczos3((j + 0.5 - center) / filter_scale);
            sum += w[j - lo];
        }
        if (sum != 0.0)
            for (int j = 0; j < hi - lo; ++j) w[j] /= sum;
        t.first[i] = lo;
        t.count[i] = hi - lo;
    }
    return t;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// One scaling job: its taps and weights, computed once and read by every band.
struct Job {
    Job(const Picture& source, bool opaque, int width, int height)
        : source(source), opaque(opaque), across(taps_for(source.width, width)), down(taps_for(source.height, height)),
          wx(across.weights.begin(), across.weights.end()), wy(down.weights.begin(), down.weights.end()),
          out(width, height) {}
    const Picture& source;
    bool opaque;
    Taps across, down;
    std::vector<float> wx, wy;
    Picture out;
};

// The four channels of one pixel, added and scaled together in one vector register. Each channel's
// arithmetic is the same as one float's (a product, then a sum, in the same order), so the results are
// those of four separate floats.
using Pixel4 = float __attribute__((vector_size(16)));

Pixel4 load4(const float* p) {
    Pixel4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Pixel4 v) { std::memcpy(p, &v, sizeof v); }

// The working rows of one thread.
struct Work {
    std::vector<float> row, mid, acc;
};

// The source rows that output rows [y0, y1) reach: [first, end).
std::pair<int, int> source_rows(const Taps& down, int y0, int y1) {
    int end = down.first[y0];
    for (int y = y0; y < y1; ++y) end = std::max(end, down.first[y] + down.count[y]);
    return {down.first[y0], end};
}

// Output rows [y0, y1): the horizontal pass over the source rows they reach, then the vertical pass.
void scale_band(Job& job, int y0, int y1, Work& work) {
    const Picture& source = job.source;
    const int sw = source.width, width = job.out.width;
    const auto [lo, hi] = source_rows(job.down, y0, y1);
    work.row.resize(static_cast<size_t>(sw) * 4);
    work.mid.resize(static_cast<size_t>(width) * (hi - lo) * 4);
    work.acc.resize(static_cast<size_t>(width) * 4);
    // Horizontal pass: rows of `width` pixels, from premultiplied floating-point samples, so that
    // transparent pixels lend no colour to their neighbours.
    for (int y = lo; y < hi; ++y) {
        const std::uint8_t* src = source.pixel(0, y);
        for (int x = 0; x < sw; ++x, src += 4) {
            float f = job.opaque ? 1.0f : src[3] / 255.0f;
            work.row[x * 4] = src[0] * f;
            work.row[x * 4 + 1] = src[1] * f;
            work.row[x * 4 + 2] = src[2] * f;
            work.row[x * 4 + 3] = job.opaque ? 255.0f : src[3];
        }
        float* out_row = &work.mid[static_cast<size_t>(y - lo) * width * 4];
        for (int x = 0; x < width; ++x) {
            const float* w = &job.wx[static_cast<size_t>(x) * job.across.stride];
            const float* s = work.row.data() + static_cast<size_t>(job.across.first[x]) * 4;
            Pixel4 a{};
            for (int k = 0; k < job.across.count[x]; ++k, s += 4) a += load4(s) * w[k];
            store4(out_row + static_cast<size_t>(x) * 4, a);
        }
    }
    // Vertical pass, a whole row at a time, then back to 8-bit straight alpha.
    for (int y = y0; y < y1; ++y) {
        std::fill(work.acc.begin(), work.acc.end(), 0.0f);
        const float* w = &job.wy[static_cast<size_t>(y) * job.down.stride];
        for (int k = 0; k < job.down.count[y]; ++k) {
            const float* s = &work.mid[static_cast<size_t>(job.down.first[y] + k - lo) * width * 4];
            const float wk = w[k];
            float* acc = work.acc.data();
            for (size_t i = 0; i < work.acc.size(); i += 4) store4(acc + i, load4(acc + i) + load4(s + i) * wk);
        }
        for (int x = 0; x < width; ++x) {
            const float* a = &work.acc[static_cast<size_t>(x) * 4];
            std::uint8_t* px = job.out.pixel(x, y);
            if (job.opaque) {
                for (int c = 0; c < 3; ++c) px[c] = to_byte(a[c]);
                px[3] = 255;
                continue;
            }
            double alpha = std::clamp(static_cast<double>(a[3]), 0.0, 255.0);
            px[3] = to_byte(alpha);
            for (int c = 0; c < 3; ++c) px[c] = alpha > 0.0 ? to_byte(a[c] * 255.0 / alpha) : 0;
        }
    }
}

} // namespace

bool small_scale(const Picture& source, int width, int height) {
    constexpr long limit = 1024L * 1024L;
    return static_cast<long>(source.width) * source.height <= limit && static_cast<long>(width) * height <= limit;
}

Picture lanczos3_small(const Picture& source, bool opaque, int width, int height) {
    Job job(source, opaque, width, height);
    // Working rows kept from call to call: fresh memory costs more here than the arithmetic.
    thread_local Work work;
    scale_band(job, 0, height, work);
    // Only icon-sized work space stays between calls.
    if (work.mid.size() > (1u << 20)) std::vector<float>().swap(work.mid);
    return std::move(job.out);
}

Picture lanczos3_on_every_core(const Picture& source, bool opaque, int width, int height) {
    if (small_scale(source, width, height)) return lanczos3_small(source, opaque, width, height);
    Job job(source, opaque, width, height);
    const unsigned threads = std::max(1u, platform::usable_processors());
    // Bands of output rows whose intermediate rows take about 16 MB each, and enough bands to keep every
    // thread busy.
    const double per_output_row = static_cast<double>(source.height) / height;
    const double intermediate_row_bytes = static_cast<double>(width) * 4 * sizeof(float);
    const double fitting_rows = (16.0 * 1024 * 1024 / intermediate_row_bytes - job.down.stride) / per_output_row;
    const int fair_share = static_cast<int>((height + threads - 1) / threads);
    const int band = std::clamp(static_cast<int>(fitting_rows), 1, std::max(1, fair_share));
    const int bands = (height + band - 1) / band;
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&] {
        try {
            Work work;
            for (int b = next++; b < bands; b = next++) scale_band(job, b * band, std::min(height, (b + 1) * band), work);
        } catch (...) {
            std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            next = bands;
        }
    };
    std::vector<std::thread> helpers;
    const unsigned helper_count = std::min<unsigned>(threads, static_cast<unsigned>(bands)) - 1;
    try {
        for (unsigned i = 0; i < helper_count; ++i) helpers.emplace_back(run);
    } catch (...) {
        // Fewer threads than wished: those there are (and this one) do the work.
    }
    run();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
    return std::move(job.out);
}

} // namespace imaging::detail
