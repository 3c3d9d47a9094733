// Int8TileLoop.h: the loop of the int8 product's 256-bit tile (Int8ProductAvx2.cpp), written once
// for both of its paths: that file includes it twice, each time inside a namespace of its own and a
// region of that path's instructions (Kernels/TargetRegion.h), so that each path's loop is compiled for
// them with its Step (how a word's products are added to a row's integer sums, and how those become
// 32-bit totals). Not a header of its own: no include guard, and it names what the including file
// defines (HalfTile, TileRows, tileRows, addTotals, bfloat16x8, storeSums).

// Eight weight rows times up to four stored rows: each activation group's integer sums, scaled by
// the weights' and the row's scales, added to the row's float sums.
template <int Rows, int Parts, typename Step>
void tileLoop(const HalfTile& tile) {
    const TileRows rows = tileRows<Rows>(tile);
    const __m256i lowNibbles = _mm256_set1_epi8(0x0f);
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (int group = 0; group < tile.groups; ++group) {
        const __m256 weightScales = bfloat16x8(tile.scales + static_cast<std::size_t>(group) * kPackedRows);
        const __m256 weightBiases = bfloat16x8(tile.biases + static_cast<std::size_t>(group) * kPackedRows);
        for (int sub = 0; sub < tile.perWeightGroup; ++sub) {
            const int activationGroup = group * tile.perWeightGroup + sub;
            const int firstWord = activationGroup * kWordsPerGroup;
            __m256i p0 = _mm256_setzero_si256(), p1 = p0, p2 = p0, p3 = p0;
#pragma GCC unroll 4
            for (int word = firstWord; word < firstWord + kWordsPerGroup; ++word) {
                const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                    tile.words + static_cast<std::size_t>(word) * kPackedRows));
                const __m256i low = _mm256_and_si256(both, lowNibbles);
                const __m256i high = _mm256_and_si256(_mm256_srli_epi16(both, 4), lowNibbles);
                const std::size_t at = static_cast<std::size_t>(word) * kValuesPerWord;
                p0 = Step::add(p0, low, high, rows.v[0] + at);
                if constexpr (Rows > 1) {
                    p1 = Step::add(p1, low, high, rows.v[1] + at);
                }
                if constexpr (Rows > 2) {
                    p2 = Step::add(p2, low, high, rows.v[2] + at);
                }
                if constexpr (Rows > 3) {
                    p3 = Step::add(p3, low, high, rows.v[3] + at);
                }
            }
            s0 = addTotals(s0, Step::totals(p0), weightScales, weightBiases, rows.d[0][activationGroup],
                           rows.t[0][activationGroup]);
            if constexpr (Rows > 1) {
                s1 = addTotals(s1, Step::totals(p1), weightScales, weightBiases, rows.d[1][activationGroup],
                               rows.t[1][activationGroup]);
            }
            if constexpr (Rows > 2) {
                s2 = addTotals(s2, Step::totals(p2), weightScales, weightBiases, rows.d[2][activationGroup],
                               rows.t[2][activationGroup]);
            }
            if constexpr (Rows > 3) {
                s3 = addTotals(s3, Step::totals(p3), weightScales, weightBiases, rows.d[3][activationGroup],
                               rows.t[3][activationGroup]);
            }
        }
    }
    storeSums<Rows, Parts>(tile, s0, s1, s2, s3);
}
