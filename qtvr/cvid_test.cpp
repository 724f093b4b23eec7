// Cinepak decoder: colour arithmetic, chunk kinds, codebook persistence, and
// the guards against damaged frames.
#include <gtest/gtest.h>

#include <memory>

#include "platform/report.h"
#include "qtvr/qtvr.h"
#include "qtvr/testing/cinepak_writer.h"

using namespace qtvr_testing;

namespace {

constexpr uint32_t kSentinel = 0xDEADBEEF;

uint32_t colour(const CvidRgb& c) {
  return c.r | uint32_t{c.g} << 8 | uint32_t{c.b} << 16;
}
uint32_t grey_word(uint8_t y) {
  return y | uint32_t{y} << 8 | uint32_t{y} << 16;
}

// The colour words the decoder must make of one record.
std::array<uint32_t, 4> words(const CvEntry& e) {
  std::array<uint32_t, 4> w;
  for (int k = 0; k < 4; k++) w[k] = colour(yuv_to_rgb(e.y[k], e.u, e.v));
  return w;
}

CvidCodebook book(const std::vector<CvEntry>& entries) {
  CvidCodebook b{};
  for (size_t i = 0; i < entries.size(); i++) {
    auto w = words(entries[i]);
    for (int k = 0; k < 4; k++) b.entry[i][k] = w[k];
  }
  return b;
}

// A decode target of width x rows words inside a margin of sentinels, so that
// any write outside it shows.
struct Picture {
  int width, rows;
  std::vector<uint32_t> words;
  static constexpr int kMargin = 64;
  Picture(int w, int r) : width(w), rows(r), words(size_t(w) * r + 2 * kMargin, kSentinel) {}
  uint32_t* data() { return words.data() + kMargin; }
  uint32_t at(int x, int y) const { return words[kMargin + size_t(y) * width + x]; }
  bool margins_intact() const {
    for (int i = 0; i < kMargin; i++)
      if (words[i] != kSentinel || words[words.size() - 1 - i] != kSentinel) return false;
    return true;
  }
};

// Decodes from a heap copy of exactly the frame's bytes, so that the
// sanitizer sees any read past the sample.
QtError decode_result(Picture& p, const Bytes& frame_bytes, int width = -1) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[frame_bytes.size()]);
  std::copy(frame_bytes.begin(), frame_bytes.end(), copy.get());
  return cvid_decode(p.data(), copy.get(), frame_bytes.size(), width < 0 ? p.width : width, p.rows);
}
void decode(Picture& p, const Bytes& frame_bytes, int width = -1) {
  EXPECT_EQ(decode_result(p, frame_bytes, width), QtError::none);
}

class Cvid : public ::testing::Test {
 protected:
  void SetUp() override {
    cvid_reset();
    cvid_build_tables();
  }
  void TearDown() override { cvid_reset(); }
  ReportCapture capture;
};

std::vector<CvEntry> ramp(int count, uint8_t base) {
  std::vector<CvEntry> e;
  for (int i = 0; i < count; i++) {
    const uint8_t y = uint8_t(base + i);
    e.push_back(
        CvEntry{{y, uint8_t(y + 1), uint8_t(y + 2), uint8_t(y + 3)}, uint8_t(i), uint8_t(200 - i)});
  }
  return e;
}

}  // namespace

TEST(CvidColour, ChromaTablesTruncateTowardZero) {
  cvid_build_tables();
  const CvidChromaTables& t = cvid_chroma_tables();
  EXPECT_EQ(t.Cb_to_B[1], 29032);
  EXPECT_EQ(t.Cr_to_R[1], 22970);
  EXPECT_EQ(t.Cb_to_G[1], -5638);
  EXPECT_EQ(t.Cr_to_G[1], -11700);
  EXPECT_EQ(t.Cb_to_B[255], -29032);
  EXPECT_EQ(t.Cr_to_R[255], -22970);
  EXPECT_EQ(t.Cb_to_G[255], 5638);
  EXPECT_EQ(t.Cr_to_G[255], 11700);
  EXPECT_EQ(t.Cr_to_R[0], 0);
  EXPECT_EQ(t.Cr_to_R[128], -2940207);  // 1.402 x 16384 x -128 = -2940207.1
}

TEST(CvidColour, YuvToRgbValues) {
  cvid_build_tables();
  struct Case {
    uint8_t y, u, v, r, g, b;
  } cases[] = {
      {0, 128, 128, 0, 135, 0},     {255, 0, 0, 255, 255, 255}, {128, 0, 127, 255, 37, 128},
      {100, 20, 236, 71, 107, 135}, {128, 0, 0, 128, 128, 128},
  };
  for (const Case& c : cases) {
    const CvidRgb rgb = yuv_to_rgb(c.y, c.u, c.v);
    EXPECT_EQ(int(rgb.r), c.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(int(rgb.g), c.g) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(int(rgb.b), c.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
  }
}

TEST_F(Cvid, V1EntryCoversTwoByTwoSquares) {
  Picture p(4, 4);
  decode(p,
         frame(0, 4, 4,
               {strip(4, 4,
                      {whole_codebook(kV1Whole, {grey(10, 20, 30, 40)}), key_vectors({v1(0)})})}));
  const uint32_t expect[4][4] = {
      {10, 10, 20, 20}, {10, 10, 20, 20}, {30, 30, 40, 40}, {30, 30, 40, 40}};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      EXPECT_EQ(p.at(x, y), grey_word(uint8_t(expect[y][x]))) << x << "," << y;
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(Cvid, V4EntriesFillTheFourQuarters) {
  Picture p(4, 4);
  decode(p, frame(0, 4, 4,
                  {strip(4, 4,
                         {whole_codebook(kV4Whole, {grey(1, 2, 3, 4), grey(5, 6, 7, 8),
                                                    grey(9, 10, 11, 12), grey(13, 14, 15, 16)}),
                          key_vectors({v4(0, 1, 2, 3)})})}));
  const uint32_t expect[4][4] = {{1, 2, 5, 6}, {3, 4, 7, 8}, {9, 10, 13, 14}, {11, 12, 15, 16}};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      EXPECT_EQ(p.at(x, y), grey_word(uint8_t(expect[y][x]))) << x << "," << y;
}

// 40 blocks across two flag words and several block rows, V4 and V1 mixed,
// with colour entries: the decoder must agree with painting by hand.
TEST_F(Cvid, KeyVectorsMixKindsAcrossFlagWordsAndRows) {
  const auto v4_entries = ramp(64, 20), v1_entries = ramp(64, 120);
  std::vector<CvBlock> blocks;
  for (int i = 0; i < 40; i++)
    blocks.push_back(i % 3 ? v4(uint8_t(i), uint8_t(i + 1), uint8_t(2 * i % 64), uint8_t(63 - i))
                           : v1(uint8_t(i)));
  Picture p(40, 16);
  decode(p, frame(0, 40, 16,
                  {strip(16, 40,
                         {whole_codebook(kV4Whole, v4_entries),
                          whole_codebook(kV1Whole, v1_entries), key_vectors(blocks)})}));
  Picture want(40, 16);
  const CvidCodebook b4 = book(v4_entries), b1 = book(v1_entries);
  for (int i = 0; i < 40; i++) {
    const CvBlock& b = blocks[size_t(i)];
    const int x = (i % 10) * 4, y = (i / 10) * 4;
    if (b.v4)
      cvid_draw_v4(want.data(), x, y, 40, b.index[0], b.index[1], b.index[2], b.index[3], b4);
    else
      cvid_draw_v1(want.data(), x, y, 40, b.index[0], b1);
  }
  EXPECT_EQ(p.words, want.words);
}

TEST_F(Cvid, V1OnlyVectors) {
  Picture p(8, 8), want(8, 8);
  const auto entries = ramp(4, 50);
  decode(p, frame(0, 8, 8,
                  {strip(8, 8, {whole_codebook(kV1Whole, entries), v1_vectors({3, 2, 1, 0})})}));
  const CvidCodebook b1 = book(entries);
  for (int i = 0; i < 4; i++)
    cvid_draw_v1(want.data(), (i % 2) * 4, (i / 2) * 4, 8, uint8_t(3 - i), b1);
  EXPECT_EQ(p.words, want.words);
}

TEST_F(Cvid, InterFrameKeepsBlocksWhoseBitIsClear) {
  Picture p(16, 4);
  decode(p, frame(0, 16, 4,
                  {strip(4, 16,
                         {whole_codebook(kV1Whole, {grey(10, 10, 10, 10), grey(90, 90, 90, 90)}),
                          whole_codebook(kV4Whole, {grey(50, 50, 50, 50)}),
                          key_vectors({v1(0), v1(0), v1(0), v1(0)})})}));
  // Block 1 becomes V1 entry 1, block 3 V4 entry 0; blocks 0 and 2 stay.
  decode(
      p,
      frame(1, 16, 4,
            {strip(4, 16, {inter_vectors({std::nullopt, v1(1), std::nullopt, v4(0, 0, 0, 0)})})}));
  EXPECT_EQ(p.at(0, 0), grey_word(10));
  EXPECT_EQ(p.at(5, 3), grey_word(90));
  EXPECT_EQ(p.at(9, 1), grey_word(10));
  EXPECT_EQ(p.at(15, 2), grey_word(50));
}

TEST_F(Cvid, InterFrameOfZeroFlagsLeavesTheBufferUntouched) {
  Picture p(16, 8);
  decode(p, frame(0, 16, 8,
                  {strip(8, 16,
                         {whole_codebook(kV1Whole, ramp(8, 30)),
                          v1_vectors({0, 1, 2, 3, 4, 5, 6, 7})})}));
  const auto before = p.words;
  decode(p,
         frame(1, 16, 8, {strip(8, 16, {inter_vectors(std::vector<std::optional<CvBlock>>(8))})}));
  EXPECT_EQ(p.words, before);
}

// Block 31's coded bit is the last of its word: its kind bit is the top bit
// of the next word, read then.
TEST_F(Cvid, InterKindBitSpillsIntoTheNextFlagWord) {
  Picture p(4 * 34, 4);
  decode(p, frame(0, 4 * 34, 4,
                  {strip(4, 4 * 34,
                         {whole_codebook(kV1Whole, {grey(0, 0, 0, 0)}),
                          v1_vectors(std::vector<uint8_t>(34, 0))})}));
  std::vector<std::optional<CvBlock>> blocks(34);
  blocks[31] = v4(0, 0, 0, 0);
  blocks[32] = v1(1);
  decode(p, frame(1, 4 * 34, 4,
                  {strip(4, 4 * 34,
                         {whole_codebook(kV4Whole, {grey(70, 70, 70, 70)}),
                          whole_codebook(kV1Whole, {grey(0, 0, 0, 0), grey(90, 90, 90, 90)}),
                          inter_vectors(blocks)})}));
  EXPECT_EQ(p.at(30 * 4, 0), grey_word(0));
  EXPECT_EQ(p.at(31 * 4 + 3, 3), grey_word(70));
  EXPECT_EQ(p.at(32 * 4, 1), grey_word(90));
  EXPECT_EQ(p.at(33 * 4, 0), grey_word(0));
}

TEST_F(Cvid, ClearFlagCarriesCodebooksIntoTheNextStrip) {
  Picture p(4, 8);
  decode(p, frame(0, 4, 8,
                  {strip(4, 4, {whole_codebook(kV1Whole, {grey(77, 77, 77, 77)}), v1_vectors({0})}),
                   strip(4, 4, {v1_vectors({0})})}));
  EXPECT_EQ(p.at(0, 7), grey_word(77));
}

TEST_F(Cvid, SetFlagKeepsEachStripsOwnSlotFromEarlierFrames) {
  Picture p(4, 8);
  decode(p,
         frame(1, 4, 8,
               {strip(4, 4, {whole_codebook(kV1Whole, {grey(11, 11, 11, 11)}), v1_vectors({0})}),
                strip(4, 4, {whole_codebook(kV1Whole, {grey(22, 22, 22, 22)}), v1_vectors({0})})}));
  // Strip 0 loads a new entry 0; strip 1 has no codebook and must use slot 1.
  decode(p, frame(1, 4, 8,
                  {strip(4, 4, {whole_codebook(kV1Whole, {grey(33, 33, 33, 33)}), v1_vectors({0})}),
                   strip(4, 4, {v1_vectors({0})})}));
  EXPECT_EQ(p.at(0, 0), grey_word(33));
  EXPECT_EQ(p.at(0, 4), grey_word(22));
  EXPECT_EQ(cvid_strip_slots(), 2);
}

TEST_F(Cvid, SelectiveUpdateLoadsFlaggedEntriesOnly) {
  Picture p(16, 4);
  decode(p, frame(0, 16, 4, {strip(4, 16, {whole_codebook(kV1Whole, ramp(8, 0))})}));
  const auto original = book(ramp(8, 0));
  const CvEntry e2 = grey(200, 201, 202, 203), e5 = grey(150, 150, 150, 150), e6 = grey(9, 9, 9, 9);
  decode(p, frame(0, 16, 4,
                  {strip(4, 16,
                         {selective_codebook(kV1Selective, {{2, e2}, {5, e5}, {6, e6}}),
                          v1_vectors({1, 2, 5, 6})})}));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(p.at(0, 0), original.entry[1][0]);
  EXPECT_EQ(p.at(4, 0), grey_word(200));
  EXPECT_EQ(p.at(6, 3), grey_word(203));
  EXPECT_EQ(p.at(8, 0), grey_word(150));
  EXPECT_EQ(p.at(12, 0), grey_word(9));
}

// One flag word with 3 bits set needs 4 + 18 bytes; a chunk that declares
// 4 + 17 leaves the count at -1, shown as a 32-bit value.
TEST_F(Cvid, SelectiveUpdateSizeMismatchIsReported) {
  Picture p(4, 4);
  Bytes update = selective_codebook(
      kV4Selective, {{0, grey(1, 1, 1, 1)}, {1, grey(2, 2, 2, 2)}, {2, grey(3, 3, 3, 3)}});
  ASSERT_EQ(update.size(), 4u + 4 + 18);
  update[3] = uint8_t(4 + 4 + 17);
  decode(p, frame(0, 4, 4, {strip(4, 4, {update})}));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"CVID_21 err sz ffffffff\n"});
}

TEST_F(Cvid, SixteenStripsWarnOnceWhenSlotsGrowAndAllDecode) {
  Picture p(4, 64);
  std::vector<Bytes> strips;
  for (int s = 0; s < 16; s++)
    strips.push_back(
        strip(4, 4, {whole_codebook(kV1Whole, {grey(uint8_t(s * 10), 0, 0, 0)}), v1_vectors({0})}));
  decode(p, frame(1, 4, 64, strips));
  decode(p, frame(1, 4, 64, strips));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"CVID: strip overflow - contact Author"});
  for (int s = 0; s < 16; s++) EXPECT_EQ(p.at(0, s * 4), grey_word(uint8_t(s * 10)));
}

TEST_F(Cvid, ZeroStripsPaintNothingAndDropTheSlotCount) {
  Picture p(4, 4);
  decode(p, frame(0, 4, 8, {strip(4, 4, {}), strip(4, 4, {})}));
  EXPECT_EQ(cvid_strip_slots(), 2);
  const auto before = p.words;
  decode(p, frame(0, 4, 4, {}));
  EXPECT_EQ(cvid_strip_slots(), 0);
  EXPECT_EQ(p.words, before);
}

TEST_F(Cvid, RightEdgeOtherThanTheWidthWarnsAndDecodesWithTheWidth) {
  Picture p(8, 4);
  decode(
      p,
      frame(0, 8, 4,
            {strip(4, 6, {whole_codebook(kV1Whole, {grey(40, 40, 40, 40)}), v1_vectors({0, 0})})}));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"CVID Warning x1(6) != imagex(8)\n"});
  EXPECT_EQ(p.at(7, 3), grey_word(40));
}

TEST_F(Cvid, OddCodedLengthOneBelowTheSampleSizeDecodes) {
  Picture p(8, 4);
  Bytes f =
      frame(0, 8, 4,
            {strip(4, 8, {whole_codebook(kV1Whole, {grey(60, 60, 60, 60)}), v1_vectors({0, 0})})});
  f[3] = uint8_t(f[3] - 1);  // odd: the sample is one byte longer
  ASSERT_EQ(f.size() % 2, 0u);
  decode(p, f);
  EXPECT_EQ(p.at(0, 0), grey_word(60));
}

TEST_F(Cvid, CodedLengthMismatchFailsTheFrame) {
  const Bytes odd = frame(0, 4, 4, {strip(4, 4, {v1_vectors({0})})});      // 27 bytes
  const Bytes even = frame(0, 4, 4, {strip(4, 4, {v1_vectors({0, 0})})});  // 28 bytes
  struct Case {
    Bytes frame;
    size_t extra;
    const char* message;
  } cases[] = {
      {odd, 2, "QT CVID corruption-skipping this frame 1d 1c\n"},   // 27 is raised to 28, not 29
      {even, 1, "QT CVID corruption-skipping this frame 1d 1c\n"},  // only odd lengths are raised
      {even, 2, "QT CVID corruption-skipping this frame 1e 1c\n"},
  };
  for (const Case& c : cases) {
    Picture p(4, 4);
    Bytes f = c.frame;
    f.insert(f.end(), c.extra, 0);
    capture.clear();
    EXPECT_EQ(decode_result(p, f), QtError::corrupt_frame);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(p.at(0, 0), kSentinel);
  }
}

// A coded bit in the last place of a flag word whose chunk is already used up
// (its count below 0) ends the chunk: the block is not painted.
TEST_F(Cvid, InterChunkEndsWhenItsKindBitWouldNeedAWordPastItsSize) {
  Picture p(4 * 32, 4);
  // Block 0 is V4 (bits 1 1), blocks 1 to 29 are kept, block 30 is coded by
  // the word's last bit. The chunk declares only the flag word: after block
  // 0's indices its count is -4. The indices 32 00 00 04 read on as an empty
  // V1-vector chunk, then a codebook chunk follows.
  const Bytes inter = chunk(kInterVectors, {0xC0, 0x00, 0x00, 0x01, 0x32, 0x00, 0x00, 0x04}, 4 + 4);
  decode(p,
         frame(0, 128, 4, {strip(4, 128, {inter, whole_codebook(kV1Whole, {grey(1, 2, 3, 4)})})}));
  EXPECT_NE(p.at(0, 0), kSentinel);
  EXPECT_EQ(p.at(30 * 4, 0), kSentinel);
  EXPECT_EQ(p.at(4, 0), kSentinel);
}

TEST_F(Cvid, UnknownChunkIdStopsTheFrame) {
  Picture p(8, 4);
  // The unknown chunk stops decoding: the vectors after it are not painted.
  EXPECT_EQ(decode_result(p, frame(0, 8, 4,
                                   {strip(4, 8,
                                          {whole_codebook(kV1Whole, {grey(60, 60, 60, 60)}),
                                           chunk(0x2400, Bytes(4, 0)), v1_vectors({0, 0})})})),
            QtError::unknown_chunk_id);
  EXPECT_EQ(capture.last(), "CVID unknown cid 00002400\n");
  EXPECT_EQ(p.at(0, 0), kSentinel);
}

// --- Damaged frames: nothing is read outside the sample, nothing painted
// outside the buffer, nothing loops.

TEST_F(Cvid, StripsPastTheSixteenthAreNotDecoded) {
  Picture p(4, 17 * 4);
  std::vector<Bytes> strips;
  for (int s = 0; s < 17; s++)
    strips.push_back(
        strip(4, 4, {whole_codebook(kV1Whole, {grey(uint8_t(s + 1), 0, 0, 0)}), v1_vectors({0})}));
  decode(p, frame(1, 4, 68, strips));
  EXPECT_EQ(p.at(0, 15 * 4), grey_word(16));
  EXPECT_EQ(p.at(0, 16 * 4), kSentinel);
  EXPECT_EQ(cvid_strip_slots(), MAX_STRIPS);
  EXPECT_TRUE(p.margins_intact());
}

TEST_F(Cvid, WholeCodebookOfMoreThan256RecordsStopsStoringAt255) {
  Picture p(8, 4);
  std::vector<CvEntry> entries(300, grey(5, 5, 5, 5));
  entries[255] = grey(255, 255, 255, 255);
  // The vectors after the 300 records are read where they lie.
  decode(p,
         frame(0, 8, 4, {strip(4, 8, {whole_codebook(kV1Whole, entries), v1_vectors({255, 0})})}));
  EXPECT_EQ(p.at(0, 0), grey_word(255));
  EXPECT_EQ(p.at(4, 0), grey_word(5));
}

TEST_F(Cvid, SelectiveUpdatePastEntry255IsConsumedNotStored) {
  Picture p(8, 4);
  decode(p, frame(0, 8, 4,
                  {strip(4, 8,
                         {selective_codebook(kV1Selective, {{10, grey(80, 80, 80, 80)},
                                                            {255, grey(60, 60, 60, 60)},
                                                            {300, grey(1, 1, 1, 1)}}),
                          v1_vectors({10, 255})})}));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(p.at(0, 0), grey_word(80));
  EXPECT_EQ(p.at(4, 0), grey_word(60));
}

TEST_F(Cvid, StripsTallerThanTheBufferPaintOnlyWholeBlocksInside) {
  Picture p(8, 6);  // room for one row of blocks and half of the next
  decode(p, frame(0, 8, 12,
                  {strip(12, 8,
                         {whole_codebook(kV1Whole, {grey(99, 99, 99, 99)}),
                          v1_vectors(std::vector<uint8_t>(6, 0))})}));
  EXPECT_EQ(p.at(7, 3), grey_word(99));
  EXPECT_EQ(p.at(0, 4), kSentinel);
  EXPECT_TRUE(p.margins_intact());
}

TEST_F(Cvid, ChunkAndStripSizesPastTheSampleStopTheFrame) {
  Picture p(16, 4);
  // The vector chunk declares more payload than the sample holds: the blocks
  // present are painted, then decoding stops at the sample's end.
  Bytes vectors = chunk(kV1Vectors, {0, 0}, 4 + 4);
  decode(p, frame(0, 16, 4,
                  {strip(4, 16, {whole_codebook(kV1Whole, {grey(30, 30, 30, 30)}), vectors})}));
  EXPECT_EQ(p.at(4, 0), grey_word(30));
  EXPECT_EQ(p.at(8, 0), kSentinel);
  // A strip size beyond the sample: its chunks are read until the end.
  decode(p,
         frame(1, 16, 4, {strip(4, 16, {whole_codebook(kV1Whole, {grey(40, 40, 40, 40)})}, 5000)}));
  // Key vectors whose flag word says V4 but whose bytes end early.
  decode(p, frame(0, 16, 4,
                  {strip(4, 16, {chunk(kKeyVectors, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, 4 + 36)})}));
  EXPECT_TRUE(p.margins_intact());
}

TEST_F(Cvid, ChunkSizesBelowFourNeitherLoopNorGoBack) {
  Picture p(8, 4);
  for (int size : {0, 2}) {
    // An empty vector chunk of size 0 or 2 is passed over after its header.
    decode(p, frame(0, 8, 4,
                    {strip(4, 8,
                           {whole_codebook(kV1Whole, {grey(uint8_t(size + 3), 0, 0, 0)}),
                            chunk(kV1Vectors, {}, size), v1_vectors({0, 0})})}));
    EXPECT_EQ(p.at(4, 0), grey_word(uint8_t(size + 3)));
  }
}

TEST_F(Cvid, TinySamplesDecodeNothing) {
  Picture p(4, 4);
  decode(p, Bytes{0, 0});
  decode(p, Bytes{0, 0, 0, 8, 0, 4, 0, 4});
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(p.at(0, 0), kSentinel);
}

TEST_F(Cvid, FailedCodebookCreationFailsTheFrame) {
  struct Case {
    CvidCodebookAlloc alloc;
    QtError error;
    const char* message;
  } cases[] = {
      {[]() -> CvidCodebook* { return nullptr; }, QtError::codebook_v4_alloc,
       "CVID: cvmap0 alloc err"},
      {[]() -> CvidCodebook* {
         static int calls = 0;
         return calls++ % 2 ? nullptr : new CvidCodebook;
       },
       QtError::codebook_v1_alloc, "CVID: cvmap1 alloc err"},
  };
  for (const Case& c : cases) {
    cvid_reset();
    CvidCodebookAlloc before = cvid_set_codebook_alloc(c.alloc);
    Picture p(4, 4);
    const Bytes f = frame(0, 4, 4, {strip(4, 4, {v1_vectors({0})})});
    EXPECT_EQ(decode_result(p, f), c.error);
    cvid_set_codebook_alloc(before);
    EXPECT_EQ(capture.last(), c.message);
    EXPECT_EQ(p.at(0, 0), kSentinel);
    // No slot was counted: the next frame makes it and decodes.
    EXPECT_EQ(cvid_strip_slots(), 0);
    decode(p, f);
    EXPECT_NE(p.at(0, 0), kSentinel);
    EXPECT_EQ(cvid_strip_slots(), 1);
  }
}
