#include "engine/TextureCompression.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>

// The encoder is the method of stb_dxt's normal mode (principal axis by power
// iteration, the extreme pixels along it as end colours, one least-squares
// refinement), computed for eight blocks at once, one per vector lane, so the
// textures come out byte for byte as stb_dxt makes them, several times
// faster. Every branch of the scalar method is taken in every lane and the
// lane's own outcome selected, which is why nothing here branches on pixels.
//
// The float arithmetic must be rounded exactly as the scalar method rounds
// it: no fused multiply-adds.
//
// The vector helpers are always inlined, so the calling convention for
// vectors wider than the baseline instruction set never comes into play.
#if defined(__clang__)
#pragma clang fp contract(off)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

constexpr int kBlockSide = 4; // pixels
constexpr size_t kBlockBytes = 8;
constexpr int kLanes = 8;   // blocks encoded together
constexpr int kPixels = 16; // in a block

int BlocksAcross(int pixels) { return (pixels + kBlockSide - 1) / kBlockSide; }

typedef int32_t Ints __attribute__((vector_size(kLanes * 4)));
typedef uint32_t Bits __attribute__((vector_size(kLanes * 4)));
typedef float Floats __attribute__((vector_size(kLanes * 4)));
typedef double Doubles __attribute__((vector_size(kLanes * 8)));

#define LUMORA_INLINE inline __attribute__((always_inline))

// Helpers take vectors by reference: they are always inlined, and so never
// pass a vector in registers the calling convention would have to agree on.

// Comparisons give -1 (all bits) where true, 0 where false.
LUMORA_INLINE Ints Select(const Ints& where, const Ints& yes, const Ints& no) { return where ? yes : no; }

LUMORA_INLINE Floats SelectFloat(const Ints& where, const Floats& yes, const Floats& no) { return where ? yes : no; }

LUMORA_INLINE Ints Splat(int32_t value) { return Ints{} + value; }

LUMORA_INLINE Floats SplatFloat(float value) { return Floats{} + value; }

LUMORA_INLINE Ints Min(const Ints& a, const Ints& b) { return a < b ? a : b; }

LUMORA_INLINE Ints Max(const Ints& a, const Ints& b) { return a > b ? a : b; }

LUMORA_INLINE Floats Magnitude(const Floats& v) { return v < Floats{} ? -v : v; }

// Per-lane table look-up; indices must lie inside the table.
template <typename Vector, typename Table> LUMORA_INLINE Vector Lookup(const Table& table, const Ints& index)
{
    Vector result;
    for (int lane = 0; lane < kLanes; ++lane)
        result[lane] = table[index[lane]];
    return result;
}

// (a * b + 128) / 255 rounded, for a and b in 0..255.
LUMORA_INLINE Ints Mul8Bit(const Ints& a, int b)
{
    const Ints t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

LUMORA_INLINE Ints As565(const Ints& r, const Ints& g, const Ints& b)
{
    return (Mul8Bit(r, 31) << 11) + (Mul8Bit(g, 63) << 5) + Mul8Bit(b, 31);
}

// x / 3 for 0 <= x < 98304, without a division.
LUMORA_INLINE Ints DivideBy3(const Ints& x) { return (x * 0xAAAB) >> 17; }

// The best pair of 5- or 6-bit end points for a block of one colour: index
// 2 (two thirds of the first end point, one third of the second) comes
// closest to the colour, with a small penalty for end points far apart.
struct OptimalEndpoints {
    std::array<uint8_t, 256> first{};
    std::array<uint8_t, 256> second{};
};

OptimalEndpoints MakeOptimalEndpoints(int bits)
{
    const int size = 1 << bits;
    const int dequantise = bits == 5 ? 33 * 4 : 65; // 4-bit fixed point
    constexpr int kSpreadWeight = 3;                // per level between the end points
    constexpr int kMissWeight = 100;                // per level between colour and index 2
    // Every pair (`low * size + high`, the order that wins a tie) by the
    // colour of its index 2, with the penalty for its spread.
    std::vector<std::vector<int>> pairsByColour(256);
    std::vector<int> spreadPenalty(static_cast<size_t>(size * size));
    for (int low = 0; low < size; ++low) {
        for (int high = 0; high < size; ++high) {
            const int lowValue = (low * dequantise) >> 4;
            const int highValue = (high * dequantise) >> 4;
            const int pair = low * size + high;
            pairsByColour[static_cast<size_t>((2 * highValue + lowValue) / 3)].push_back(pair);
            spreadPenalty[static_cast<size_t>(pair)] = std::abs(highValue - lowValue) * kSpreadWeight;
        }
    }
    OptimalEndpoints table;
    for (int colour = 0; colour < 256; ++colour) {
        int nearest = 256;
        for (int value = 0; value < 256; ++value)
            if (!pairsByColour[static_cast<size_t>(value)].empty())
                nearest = std::min(nearest, std::abs(value - colour));
        // A pair further off than this loses to the nearest whatever its
        // spread (255 levels at most).
        const int reach = nearest + 255 * kSpreadWeight / kMissWeight + 1;
        int bestError = 256 * kMissWeight;
        int best = 0;
        for (int value = std::max(colour - reach, 0); value <= std::min(colour + reach, 255); ++value) {
            for (const int pair : pairsByColour[static_cast<size_t>(value)]) {
                const int error = std::abs(value - colour) * kMissWeight + spreadPenalty[static_cast<size_t>(pair)];
                if (error < bestError || (error == bestError && pair < best)) {
                    bestError = error;
                    best = pair;
                }
            }
        }
        table.first[static_cast<size_t>(colour)] = static_cast<uint8_t>(best % size);
        table.second[static_cast<size_t>(colour)] = static_cast<uint8_t>(best / size);
    }
    return table;
}

struct EncoderTables {
    OptimalEndpoints five = MakeOptimalEndpoints(5);
    OptimalEndpoints six = MakeOptimalEndpoints(6);
};

// Made on first use (a millisecond or two), not by every program start.
const EncoderTables& Tables()
{
    static const EncoderTables tables;
    return tables;
}

// Colours half way between neighbouring 5- and 6-bit values expanded to 8
// bits, as fractions of 255 (the scalar method's constants, kept as written).
const float kMidpoints5[32] = {0.015686f, 0.047059f, 0.078431f, 0.111765f, 0.145098f, 0.176471f, 0.207843f, 0.241176f,
                               0.274510f, 0.305882f, 0.337255f, 0.370588f, 0.403922f, 0.435294f, 0.466667f, 0.5f,
                               0.533333f, 0.564706f, 0.596078f, 0.629412f, 0.662745f, 0.694118f, 0.725490f, 0.758824f,
                               0.792157f, 0.823529f, 0.854902f, 0.888235f, 0.921569f, 0.952941f, 0.984314f, 1.0f};
const float kMidpoints6[64] = {0.007843f, 0.023529f, 0.039216f, 0.054902f, 0.070588f, 0.086275f, 0.101961f, 0.117647f,
                               0.133333f, 0.149020f, 0.164706f, 0.180392f, 0.196078f, 0.211765f, 0.227451f, 0.245098f,
                               0.262745f, 0.278431f, 0.294118f, 0.309804f, 0.325490f, 0.341176f, 0.356863f, 0.372549f,
                               0.388235f, 0.403922f, 0.419608f, 0.435294f, 0.450980f, 0.466667f, 0.482353f, 0.500000f,
                               0.517647f, 0.533333f, 0.549020f, 0.564706f, 0.580392f, 0.596078f, 0.611765f, 0.627451f,
                               0.643137f, 0.658824f, 0.674510f, 0.690196f, 0.705882f, 0.721569f, 0.737255f, 0.754902f,
                               0.772549f, 0.788235f, 0.803922f, 0.819608f, 0.835294f, 0.850980f, 0.866667f, 0.882353f,
                               0.898039f, 0.913725f, 0.929412f, 0.945098f, 0.960784f, 0.976471f, 0.992157f, 1.0f};

// A fraction of 255 (clamped to 0..1) to the nearest 5- or 6-bit value.
template <int Steps, typename Midpoints> LUMORA_INLINE Ints Quantise(const Floats& value, const Midpoints& midpoints)
{
    const Floats zero{};
    const Floats one = SplatFloat(1.0f);
    const Floats x = value < zero ? zero : (value > one ? one : value);
    const Ints q = __builtin_convertvector(x * SplatFloat(static_cast<float>(Steps)), Ints);
    return q - (x > Lookup<Floats>(midpoints, q));
}

struct Colour {
    Ints r, g, b;
};

LUMORA_INLINE Colour From565(const Ints& v)
{
    return {(((v >> 11) & 31) * 33) >> 2, (((v >> 5) & 63) * 65) >> 4, ((v & 31) * 33) >> 2};
}

// The pixels of eight blocks, one block per lane.
struct BlockBatch {
    Ints r[kPixels], g[kPixels], b[kPixels];
};

// The indices that map each pixel to the nearest of the four colours the end
// points give, judged along the line between them.
LUMORA_INLINE Ints Project(const Colour& c, const Ints& dirR, const Ints& dirG, const Ints& dirB)
{
    return c.r * dirR + c.g * dirG + c.b * dirB;
}

LUMORA_INLINE Bits MatchColours(const BlockBatch& block, const Ints& end0, const Ints& end1)
{
    const Colour c0 = From565(end0);
    const Colour c1 = From565(end1);
    const Colour c2 = {DivideBy3(2 * c0.r + c1.r), DivideBy3(2 * c0.g + c1.g), DivideBy3(2 * c0.b + c1.b)};
    const Colour c3 = {DivideBy3(2 * c1.r + c0.r), DivideBy3(2 * c1.g + c0.g), DivideBy3(2 * c1.b + c0.b)};
    const Ints dirR = c0.r - c1.r;
    const Ints dirG = c0.g - c1.g;
    const Ints dirB = c0.b - c1.b;
    const Ints stop0 = Project(c0, dirR, dirG, dirB), stop1 = Project(c1, dirR, dirG, dirB);
    const Ints stop2 = Project(c2, dirR, dirG, dirB), stop3 = Project(c3, dirR, dirG, dirB);
    const Ints c0Point = stop1 + stop3;
    const Ints halfPoint = stop3 + stop2;
    const Ints c3Point = stop2 + stop0;

    Bits mask{};
    for (int i = 0; i < kPixels; ++i) {
        const Ints dot = (block.r[i] * dirR + block.g[i] * dirG + block.b[i] * dirB) * 2;
        // Lower half: index 1 or 3; upper half: index 2 or 0.
        const Ints lower = Select(dot < c0Point, Splat(1), Splat(3));
        const Ints upper = Select(dot < c3Point, Splat(2), Splat(0));
        mask |= reinterpret_cast<Bits>(Select(dot < halfPoint, lower, upper)) << (2 * i);
    }
    return mask;
}

// The least-squares solution for one channel of one end point, as a fraction
// of 255.
LUMORA_INLINE Floats Solve(const Ints& a, const Ints& b, const Ints& u, const Ints& v, const Floats& f)
{
    return __builtin_convertvector(a * u - b * v, Floats) * f;
}

LUMORA_INLINE Ints Tabled(const EncoderTables& tables, const Colour& c, bool first)
{
    const auto& five = first ? tables.five.first : tables.five.second;
    const auto& six = first ? tables.six.first : tables.six.second;
    return (Lookup<Ints>(five, c.r) << 11) | (Lookup<Ints>(six, c.g) << 5) | Lookup<Ints>(five, c.b);
}

// Encodes eight blocks into out[lane][0..7].
LUMORA_INLINE void EncodeBatchBody(const BlockBatch& block, const EncoderTables& tables,
                                   uint8_t out[kLanes][kBlockBytes])
{
    // Blocks of one colour take the tabled end points for it.
    Ints constant = Splat(-1);
    for (int i = 1; i < kPixels; ++i)
        constant &= (block.r[i] == block.r[0]) & (block.g[i] == block.g[0]) & (block.b[i] == block.b[0]);

    // Mean, range and covariance of the colours.
    Ints sum[3], low[3], high[3];
    const Ints* channels[3] = {block.r, block.g, block.b};
    for (int c = 0; c < 3; ++c) {
        sum[c] = low[c] = high[c] = channels[c][0];
        for (int i = 1; i < kPixels; ++i) {
            sum[c] += channels[c][i];
            low[c] = Min(low[c], channels[c][i]);
            high[c] = Max(high[c], channels[c][i]);
        }
    }
    const Ints muR = (sum[0] + 8) >> 4, muG = (sum[1] + 8) >> 4, muB = (sum[2] + 8) >> 4;
    Ints cov[6] = {};
    for (int i = 0; i < kPixels; ++i) {
        const Ints r = block.r[i] - muR, g = block.g[i] - muG, b = block.b[i] - muB;
        cov[0] += r * r;
        cov[1] += r * g;
        cov[2] += r * b;
        cov[3] += g * g;
        cov[4] += g * b;
        cov[5] += b * b;
    }
    Floats covf[6];
    for (int i = 0; i < 6; ++i)
        covf[i] = __builtin_convertvector(cov[i], Floats) / SplatFloat(255.0f);

    // Principal axis by power iteration from the ranges.
    Floats vr = __builtin_convertvector(high[0] - low[0], Floats);
    Floats vg = __builtin_convertvector(high[1] - low[1], Floats);
    Floats vb = __builtin_convertvector(high[2] - low[2], Floats);
    for (int iteration = 0; iteration < 4; ++iteration) {
        const Floats r = vr * covf[0] + vg * covf[1] + vb * covf[2];
        const Floats g = vr * covf[1] + vg * covf[3] + vb * covf[4];
        const Floats b = vr * covf[2] + vg * covf[4] + vb * covf[5];
        vr = r;
        vg = g;
        vb = b;
    }
    Floats largest = Magnitude(vr);
    largest = SelectFloat(Magnitude(vg) > largest, Magnitude(vg), largest);
    largest = SelectFloat(Magnitude(vb) > largest, Magnitude(vb), largest);
    // Too short an axis: luminance (JPEG's weights, times 1000) instead.
    const Ints flat = largest < SplatFloat(4.0f);
    const Doubles scale = 512.0 / __builtin_convertvector(SelectFloat(flat, SplatFloat(4.0f), largest), Doubles);
    const Ints axisR =
        Select(flat, Splat(299), __builtin_convertvector(__builtin_convertvector(vr, Doubles) * scale, Ints));
    const Ints axisG =
        Select(flat, Splat(587), __builtin_convertvector(__builtin_convertvector(vg, Doubles) * scale, Ints));
    const Ints axisB =
        Select(flat, Splat(114), __builtin_convertvector(__builtin_convertvector(vb, Doubles) * scale, Ints));

    // The first pixels with the smallest and largest projection, carried
    // as 0xRRGGBB.
    Ints lowDot = block.r[0] * axisR + block.g[0] * axisG + block.b[0] * axisB;
    Ints highDot = lowDot;
    Ints lowPixel = (block.r[0] << 16) | (block.g[0] << 8) | block.b[0];
    Ints highPixel = lowPixel;
    for (int i = 1; i < kPixels; ++i) {
        const Ints dot = block.r[i] * axisR + block.g[i] * axisG + block.b[i] * axisB;
        const Ints pixel = (block.r[i] << 16) | (block.g[i] << 8) | block.b[i];
        const Ints below = dot < lowDot;
        const Ints above = dot > highDot;
        lowDot = Select(below, dot, lowDot);
        highDot = Select(above, dot, highDot);
        lowPixel = Select(below, pixel, lowPixel);
        highPixel = Select(above, pixel, highPixel);
    }
    Ints max16 = As565(highPixel >> 16, (highPixel >> 8) & 255, highPixel & 255);
    Ints min16 = As565(lowPixel >> 16, (lowPixel >> 8) & 255, lowPixel & 255);
    Bits mask = reinterpret_cast<Bits>(
        Select(max16 != min16, reinterpret_cast<Ints>(MatchColours(block, max16, min16)), Splat(0)));

    // One refinement: the end points that fit these indices best in the
    // least-squares sense.
    const Ints oldMax = max16, oldMin = min16;
    const Ints sameIndex = reinterpret_cast<Ints>((mask ^ (mask << 2)) < 4u);
    Ints xx{}, yy{}, xy{};
    Ints at1R{}, at1G{}, at1B{};
    for (int i = 0; i < kPixels; ++i) {
        const Ints step = reinterpret_cast<Ints>((mask >> (2 * i)) & 3u);
        // Weights of the first end point for indices 0, 1, 2, 3: 3, 0, 2, 1 (thirds).
        const Ints w1 = Select(step == 0, Splat(3), Select(step == 1, Splat(0), Select(step == 2, Splat(2), Splat(1))));
        const Ints w2 = 3 - w1;
        xx += w1 * w1;
        yy += w2 * w2;
        xy += w1 * w2;
        at1R += w1 * block.r[i];
        at1G += w1 * block.g[i];
        at1B += w1 * block.b[i];
    }
    const Ints at2R = 3 * sum[0] - at1R, at2G = 3 * sum[1] - at1G, at2B = 3 * sum[2] - at1B;
    const Ints determinant = xx * yy - xy * xy;
    // Lanes with a zero determinant take the one-colour answer below.
    const Floats f =
        SplatFloat(3.0f / 255.0f) / __builtin_convertvector(Select(determinant == 0, Splat(1), determinant), Floats);
    const Ints solvedMax = (Quantise<31>(Solve(at1R, at2R, yy, xy, f), kMidpoints5) << 11)
                           | (Quantise<63>(Solve(at1G, at2G, yy, xy, f), kMidpoints6) << 5)
                           | Quantise<31>(Solve(at1B, at2B, yy, xy, f), kMidpoints5);
    const Ints solvedMin = (Quantise<31>(Solve(at2R, at1R, xx, xy, f), kMidpoints5) << 11)
                           | (Quantise<63>(Solve(at2G, at1G, xx, xy, f), kMidpoints6) << 5)
                           | Quantise<31>(Solve(at2B, at1B, xx, xy, f), kMidpoints5);

    // Every pixel on one index: the single colour that matches the mean best.
    // Blocks of one colour take the same for their colour. The tables are
    // read lane by lane, so only for batches that have such a block.
    Ints meanMax = solvedMax, meanMin = solvedMin, constantMax{}, constantMin{};
    Ints anyTabled = sameIndex | constant;
    bool tabledLanes = false;
    for (int lane = 0; lane < kLanes; ++lane)
        tabledLanes |= anyTabled[lane] != 0;
    if (tabledLanes) {
        const Colour mean = {(sum[0] + 8) >> 4, (sum[1] + 8) >> 4, (sum[2] + 8) >> 4};
        const Colour first = {block.r[0], block.g[0], block.b[0]};
        meanMax = Tabled(tables, mean, true);
        meanMin = Tabled(tables, mean, false);
        constantMax = Tabled(tables, first, true);
        constantMin = Tabled(tables, first, false);
    }
    max16 = Select(sameIndex, meanMax, solvedMax);
    min16 = Select(sameIndex, meanMin, solvedMin);
    const Ints changed = (max16 != oldMax) | (min16 != oldMin);
    const Ints rematched = Select(max16 != min16, reinterpret_cast<Ints>(MatchColours(block, max16, min16)), Splat(0));
    Ints indices = Select(changed, rematched, reinterpret_cast<Ints>(mask));

    max16 = Select(constant, constantMax, max16);
    min16 = Select(constant, constantMin, min16);
    indices = Select(constant, Splat(static_cast<int32_t>(0xaaaaaaaau)), indices);

    // The larger end point first: four-colour mode.
    const Ints swap = max16 < min16;
    const Ints end0 = Select(swap, min16, max16);
    const Ints end1 = Select(swap, max16, min16);
    indices ^= swap & 0x55555555;
    const Ints ends = end0 | (end1 << 16);
    // DXT1 stores both words little-endian.
    for (int lane = 0; lane < kLanes; ++lane) {
        const uint32_t words[2] = {static_cast<uint32_t>(ends[lane]), static_cast<uint32_t>(indices[lane])};
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(out[lane], words, sizeof words);
#else
        for (int byte = 0; byte < 8; ++byte)
            out[lane][byte] = static_cast<uint8_t>(words[byte / 4] >> (8 * (byte % 4)));
#endif
    }
}

void EncodeBatchPortable(const BlockBatch& block, const EncoderTables& tables, uint8_t out[kLanes][kBlockBytes])
{
    EncodeBatchBody(block, tables, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void EncodeBatchAvx2(const BlockBatch& block, const EncoderTables& tables,
                                                     uint8_t out[kLanes][kBlockBytes])
{
    EncodeBatchBody(block, tables, out);
}
#endif

using EncodeBatch = void (*)(const BlockBatch&, const EncoderTables&, uint8_t[kLanes][kBlockBytes]);

EncodeBatch ChooseEncoder()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2"))
        return EncodeBatchAvx2;
#endif
    return EncodeBatchPortable;
}

const EncodeBatch kEncodeBatch = ChooseEncoder();

// One row of blocks, eight at a time. Where the image ends the last column
// and row repeat, and a batch past the last block repeats that block.
void CompressBlockRow(const cv::Mat& bgr, int blockRow, uint8_t* out)
{
    const int blocksAcross = BlocksAcross(bgr.cols);
    const uint8_t* rows[kBlockSide];
    for (int y = 0; y < kBlockSide; ++y)
        rows[y] = bgr.ptr<uint8_t>(std::min(blockRow * kBlockSide + y, bgr.rows - 1));

    const EncoderTables& tables = Tables();
    BlockBatch batch;
    uint8_t encoded[kLanes][kBlockBytes];
    for (int first = 0; first < blocksAcross; first += kLanes) {
        if ((first + kLanes) * kBlockSide <= bgr.cols) {
            // Eight whole blocks: no column repeats.
            for (int y = 0; y < kBlockSide; ++y) {
                const uint8_t* pixel = rows[y] + first * kBlockSide * 3;
                for (int lane = 0; lane < kLanes; ++lane) {
                    for (int x = 0; x < kBlockSide; ++x, pixel += 3) {
                        const int i = y * kBlockSide + x;
                        batch.b[i][lane] = pixel[0];
                        batch.g[i][lane] = pixel[1];
                        batch.r[i][lane] = pixel[2];
                    }
                }
            }
        } else {
            for (int lane = 0; lane < kLanes; ++lane) {
                const int blockColumn = std::min(first + lane, blocksAcross - 1);
                for (int x = 0; x < kBlockSide; ++x) {
                    const int column = std::min(blockColumn * kBlockSide + x, bgr.cols - 1);
                    for (int y = 0; y < kBlockSide; ++y) {
                        const uint8_t* pixel = rows[y] + column * 3;
                        const int i = y * kBlockSide + x;
                        batch.b[i][lane] = pixel[0];
                        batch.g[i][lane] = pixel[1];
                        batch.r[i][lane] = pixel[2];
                    }
                }
            }
        }
        kEncodeBatch(batch, tables, encoded);
        const int count = std::min(kLanes, blocksAcross - first);
        std::memcpy(out + static_cast<size_t>(first) * kBlockBytes, encoded, static_cast<size_t>(count) * kBlockBytes);
    }
}

} // namespace

size_t Dxt1LevelBytes(int width, int height)
{
    return static_cast<size_t>(BlocksAcross(width)) * static_cast<size_t>(BlocksAcross(height)) * kBlockBytes;
}

std::vector<uint8_t> CompressDxt1(const cv::Mat& bgr)
{
    CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty());
    std::vector<uint8_t> blocks(Dxt1LevelBytes(bgr.cols, bgr.rows));
    const size_t rowBytes = static_cast<size_t>(BlocksAcross(bgr.cols)) * kBlockBytes;
    ParallelSlices(BlocksAcross(bgr.rows), [&](int begin, int end) {
        for (int blockRow = begin; blockRow < end; ++blockRow)
            CompressBlockRow(bgr, blockRow, blocks.data() + static_cast<size_t>(blockRow) * rowBytes);
    });
    return blocks;
}

void ParallelSlices(int count, const std::function<void(int begin, int end)>& body)
{
    if (count <= 0)
        return;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int slices = std::min(cores, count);
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(slices - 1));
    // Slice 0 runs on the calling thread.
    for (int slice = 1; slice < slices; ++slice)
        helpers.emplace_back(body, count * slice / slices, count * (slice + 1) / slices);
    body(0, count / slices);
    for (std::thread& helper : helpers)
        helper.join();
}
