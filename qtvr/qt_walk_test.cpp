// Container reader: where the walk starts, its byte budget, the bytes each
// handler consumes, and the video sample tables it collects.
#include <gtest/gtest.h>

#include "platform/report.h"
#include "qtvr/qtvr.h"
#include "qtvr/testing/movie_writer.h"

using namespace qtvr_testing;

namespace {

const Bytes kEnd(8, 0);  // a size-0 header: ends the walk where it is read

Bytes filler(size_t n) {
  return Bytes(n, 0x11);
}

// Walks bytes from offset 0 and returns where the input stands afterwards.
// in_video_track: as if a 'vmhd' had been met, so that table atoms are read.
int64_t walk(const Bytes& bytes, bool* eof = nullptr, bool in_video_track = false) {
  qt_reset_tables();
  if (in_video_track) qt_tables.track_kind = TrackKind::video;
  QtInput in(bytes.data(), bytes.size());
  qt_walk_atoms(in);
  if (eof) *eof = in.eof();
  return in.tell();
}

// The atoms of one video track's sample table, inside trak/mdia/minf/stbl.
Bytes video_track(const Bytes& stbl_atoms, bool video = true) {
  Bytes media_header = video ? atom("vmhd", be32s({1, 0, 0})) : atom("smhd", be32s({0, 0}));
  return atom("trak", atom("mdia", atom("minf", cat({media_header, atom("stbl", stbl_atoms)}))));
}

class Walk : public ::testing::Test {
 protected:
  void TearDown() override { qt_reset_tables(); }
  ReportCapture capture;
};

}  // namespace

// Each handler consumes its own bytes, whatever the atom's size says; the next
// header (here the size-0 end) is read where it stopped.
TEST_F(Walk, HandlersConsumeExactlyTheirBytes) {
  struct Case {
    const char* name;
    Bytes atom_bytes;  // as the handler consumes them
    bool video = false;
  } cases[] = {
      {"mvhd reads 100", cat({header(8, "mvhd"), filler(100)})},
      {"tkhd reads 84", cat({header(8, "tkhd"), filler(84)})},
      {"mdhd reads 24", cat({header(200, "mdhd"), filler(24)})},
      {"hdlr reads 24 and the rest", cat({header(40, "hdlr"), filler(32)})},
      {"hdlr of 33 reads a counted string",
       cat({header(33, "hdlr"), filler(24), Bytes{5}, filler(5)})},
      {"hdlr of 32 reads 24", cat({header(32, "hdlr"), filler(24)})},
      {"elst reads its entries", cat({header(8, "elst"), be32s({0, 2}), filler(24)})},
      {"stss reads its numbers", cat({header(8, "stss"), be32s({0, 3}), filler(12)})},
      {"stts reads its body", cat({header(20, "stts"), filler(12)})},
      {"stgs reads pairs and the rest",
       cat({header(36, "stgs"), be32s({0, 2, 5, 1, 7, 1}), filler(4)})},
      {"vmhd seeks past", cat({header(20, "vmhd"), filler(12)})},
      {"dinf seeks past", cat({header(9, "dinf"), filler(1)})},
      {"type 0 seeks past", cat({be32s({12, 0}), filler(4)})},
      {"stsd of another track seeks past", cat({header(30, "stsd"), filler(22)})},
      {"unknown atom is skipped", cat({header(13, "free"), filler(5)})},
      {"stsd reads 86 per description",
       cat({header(8, "stsd"), be32s({0, 1}), description(Description{})}), true},
      {"stsc reads its entries and the rest",
       cat({header(16 + 36 + 2, "stsc"), be32s({0, 3, 1, 1, 1, 2, 1, 1, 3, 1, 1}), filler(2)}),
       true},
      {"stsz reads only the sizes it needs", cat({header(100, "stsz"), be32s({0, 0, 2, 9, 9})}),
       true},
      {"stco reads its offsets", cat({header(8, "stco"), be32s({0, 2, 9, 9})}), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(walk(cat({c.atom_bytes, kEnd, filler(64)}), nullptr, c.video),
              int64_t(c.atom_bytes.size() + 8))
        << c.name;
  walk(cat({header(36, "stgs"), be32s({0, 2, 5, 1, 7, 1}), filler(4), kEnd}));
  EXPECT_EQ(qt_tables.stgs_total, 12);
}

TEST_F(Walk, UnknownAtomsAreReportedOncePerAtom) {
  walk(cat({header(13, "free"), filler(5), header(8, "wide"), kEnd}));
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Unknown chunk", "Unknown chunk"}));
}

TEST_F(Walk, SizesBelowEightEndTheWalkSilently) {
  EXPECT_EQ(walk(cat({header(7, "moov"), filler(40)})), 8);
  EXPECT_EQ(walk(cat({header(0xFFFFFFFF, "moov"), filler(40)})), 8);
  EXPECT_EQ(walk(Bytes{0, 0, 1}), 3);  // size 0x000001FF: its type reads as all ones
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(walk(header(0, "mdat")), 8);
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Not a flattended QTVR file"});
}

// A seek may pass the end without setting the end-of-file indicator; the
// header read there does, and its all-ones size ends the walk.
TEST_F(Walk, SeekPastTheEndEndsTheWalkAtTheNextHeader) {
  bool eof = false;
  EXPECT_EQ(walk(cat({header(1000, "udta"), filler(4)}), &eof), 1000);
  EXPECT_TRUE(eof);
  // Reading past the end sets it at once: the atom after is never looked at.
  EXPECT_EQ(walk(cat({header(1000, "stts"), filler(4)}), &eof), 12);
  EXPECT_TRUE(eof);
}

// An outermost atom other than 'moov' is passed over and the budget returns
// to 1, so the next atom is outermost too; the first 'moov' bounds the walk.
TEST_F(Walk, FirstMovieAtomBoundsTheWalk) {
  const Bytes moov = atom("moov", video_track(stco({7, 9})));
  const Bytes file = cat({atom("skip", filler(4)), atom("free", filler(4)), moov,
                          atom("free", filler(4)), video_track(stco({11}))});
  EXPECT_EQ(walk(file), int64_t(12 + 12 + moov.size()));
  EXPECT_EQ(qt_tables.chunk_offsets, (std::vector<uint32_t>{7, 9}));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Unknown chunk"});  // the free before
}

// Media data first leaves the budget at its size + 1: the walk goes through
// the movie atom and on past it.
TEST_F(Walk, MediaDataFirstWalksOnPastTheMovieAtom) {
  const Bytes moov = atom("moov", video_track(stco({7})));
  const Bytes after = atom("free", filler(4));
  walk(cat({atom("mdat", filler(200)), moov, after, kEnd}));
  EXPECT_EQ(qt_tables.chunk_offsets, std::vector<uint32_t>{7});
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Unknown chunk"});
}

// ...but only as far as the media data's size: a bigger movie atom is cut.
TEST_F(Walk, MovieAtomLargerThanTheMediaDataIsWalkedOnlyThatFar) {
  const Bytes track = video_track(cat({atom("stts", filler(64)), stco({7})}));
  walk(cat({atom("mdat", filler(12)), atom("moov", track)}));
  EXPECT_TRUE(qt_tables.chunk_offsets.empty());
  EXPECT_LE(qt_tables.remaining, 0);
}

TEST_F(Walk, UnknownAtomLargerThanTheBudgetIsNotSkipped) {
  const Bytes file = cat({atom("moov", cat({header(100, "wide"), stco({5})})), kEnd});
  EXPECT_EQ(walk(file), 16);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_LT(qt_tables.remaining, 0);
}

TEST_F(Walk, DescriptionsAreRoundedOrRejected) {
  struct Case {
    Description d;
    VideoDescription want;
    const char* message;
  } cases[] = {
      {{100, 98, 24, "cvid"}, {100, 100, 24, true}, nullptr},
      {{101, 98, 24, "cvid"}, {104, 100, 24, true}, nullptr},
      {{200, 160, 32, "cvid"}, {200, 160, 32, true}, nullptr},
      {{16, 16, 8, "rpza"}, {0, 0, 0, false}, "Only 24 bit QTVR supported"},
      {{16, 16, 16, "cvid"}, {0, 0, 0, false}, "Depth 16 unsupported"},
      {{16, 16, 24, "jpeg"}, {0, 0, 0, false}, "QTVR object movies not supported"},
  };
  for (const Case& c : cases) {
    capture.clear();
    // A good description after it keeps the atom from ending the program.
    walk(video_track(stsd({c.d, Description{4, 4}})));
    ASSERT_EQ(qt_tables.descriptions.size(), 2u);
    const VideoDescription& got = qt_tables.descriptions[0];
    EXPECT_EQ(got.accepted, c.want.accepted) << c.d.width;
    EXPECT_EQ(got.width, c.want.width) << c.d.width;
    EXPECT_EQ(got.height, c.want.height) << c.d.width;
    EXPECT_EQ(got.depth, c.want.depth) << c.d.width;
    EXPECT_EQ(capture.messages(),
              c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }
  EXPECT_EQ(qt_tables.max_width, 4);  // the last walk: a rejected 16 does not count
}

TEST_F(Walk, DescriptionBytesPastTheFixedPartAreSkipped) {
  Description d{16, 16};
  d.extra = 10;
  Bytes track = video_track(cat({stsd({d, Description{24, 8}}), stco({3})}));
  walk(track);
  EXPECT_EQ(qt_tables.max_width, 24);
  EXPECT_EQ(qt_tables.chunk_offsets, std::vector<uint32_t>{3});
  // One extra byte is read as a length: the skip takes it and as many more.
  d.extra = 1;
  Bytes one = description(d);
  one.back() = 2;
  Bytes stsd_atom = atom("stsd", cat({be32s({0, 1}), one, filler(2)}));
  walk(video_track(cat({stsd_atom, stco({4})})));
  EXPECT_EQ(qt_tables.chunk_offsets, std::vector<uint32_t>{4});
}

TEST_F(Walk, AnAtomWithoutAcceptedDescriptionStopsTheWalk) {
  const struct {
    Bytes stsd_atom;
    QtError error;
    const char* message;
  } cases[] = {
      {stsd({Description{16, 16, 16}}), QtError::no_usable_description, "Depth 16 unsupported"},
      {stsd({}), QtError::no_sample_description, "QTVR movie without sample description"},
  };
  for (const auto& c : cases) {
    capture.clear();
    qt_reset_tables();
    // The chunk offsets after the descriptions are not reached.
    const Bytes bytes = video_track(cat({c.stsd_atom, stco({4})}));
    QtInput in(bytes.data(), bytes.size());
    const QtError error = qt_walk_atoms(in);
    EXPECT_EQ(error, c.error) << c.message;
    EXPECT_TRUE(qt_error_is_breakdown(error));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(qt_tables.chunk_offsets.empty());
  }
}

TEST_F(Walk, ChunkRunsTwelveByteLayout) {
  walk(video_track(cat({stsd({Description{}, Description{}}),
                        stsc12({{1, 2, 1}, {3, 1, 2}, {5, 4, 9}}), stco({1, 2, 3, 4, 5})})));
  ASSERT_EQ(qt_tables.run_count, 3u);
  const std::vector<ChunkRun>& r = qt_tables.runs;
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ((std::vector<int32_t>{r[0].first_chunk, r[0].samples_per_chunk, r[0].description}),
            (std::vector<int32_t>{0, 2, 0}));
  EXPECT_EQ((std::vector<int32_t>{r[1].first_chunk, r[1].samples_per_chunk, r[1].description}),
            (std::vector<int32_t>{2, 1, 1}));
  // A description number past this track's descriptions counts as 1.
  EXPECT_EQ((std::vector<int32_t>{r[2].first_chunk, r[2].samples_per_chunk, r[2].description}),
            (std::vector<int32_t>{4, 4, 0}));
  EXPECT_EQ((std::vector<int32_t>{r[3].first_chunk, r[3].samples_per_chunk, r[3].description}),
            (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(qt_tables.chunk_offsets.size(), 5u);
}

TEST_F(Walk, ChunkRunsSixteenByteLayoutTakeCountsFromTheNextEntryAndTheStgsTotal) {
  // 'stgs' pairs (3, x), (4, x): total 7 samples; runs start at chunks 1 and 3.
  const Bytes stgs = atom("stgs", be32s({0, 2, 3, 0, 4, 0}));
  walk(video_track(cat({stgs, stsd({Description{}}), stsc16({{1, 0, 1}, {3, 0, 1}}), stco({1})})));
  ASSERT_EQ(qt_tables.run_count, 2u);
  EXPECT_EQ(qt_tables.runs[0].samples_per_chunk, 2);
  EXPECT_EQ(qt_tables.runs[1].samples_per_chunk, 7 - 3 + 1);
  EXPECT_EQ(qt_tables.stgs_total, 0);  // used up
  EXPECT_EQ(qt_tables.chunk_offsets, std::vector<uint32_t>{1});
  // Without a pending total the last run has 100000 samples per chunk; an
  // atom of 1 entry and size 32 has entries of 16 bytes.
  const Bytes one = stsc16({{1, 0, 1}});
  ASSERT_EQ(one.size(), 32u);
  walk(video_track(cat({stsd({Description{}}), one, stco({1})})));
  ASSERT_EQ(qt_tables.run_count, 1u);
  EXPECT_EQ(qt_tables.runs[0].samples_per_chunk, 100000);
  EXPECT_EQ(qt_tables.chunk_offsets, std::vector<uint32_t>{1});
}

// The entry size is the body divided by the count: 3 entries and 2 spare
// bytes still make 12-byte entries, and the 2 bytes are skipped.
TEST_F(Walk, ChunkRunsSkipTheRestOfTheirBody) {
  const Bytes s = atom("stsc", cat({be32s({0, 3, 1, 1, 1, 2, 2, 1, 3, 3, 1}), filler(2)}));
  walk(video_track(cat({stsd({Description{}}), s, stco({6})})));
  ASSERT_EQ(qt_tables.run_count, 3u);
  EXPECT_EQ(qt_tables.runs[2].samples_per_chunk, 3);
  EXPECT_EQ(qt_tables.chunk_offsets, std::vector<uint32_t>{6});
}

TEST_F(Walk, SampleSizes) {
  struct Case {
    const char* name;
    Bytes stsz_atom;
    std::vector<int32_t> want;
  } cases[] = {
      {"table", stsz({10, 20, 30}), {10, 20, 30}},
      {"common size, no table", stsz_common(64, 3), {64, 64, 64}},
      {"common size 1 means one sample", stsz_common(1, 50), {1}},
      // Sizes past the table repeat the last one present.
      {"short table", atom("stsz", be32s({0, 0, 4, 10, 20})), {10, 20, 20, 20}},
      // Surplus entries are not consumed: the walk reads on from the first.
      {"surplus entries", atom("stsz", be32s({0, 0, 1, 10, 0, 0})), {10}},
  };
  for (const Case& c : cases) {
    walk(video_track(cat({stsd({Description{}}), c.stsz_atom})));
    EXPECT_EQ(qt_tables.sample_sizes, c.want) << c.name;
  }
}

TEST_F(Walk, TwoVideoTracksAreConcatenatedAndSoundTracksIgnored) {
  const Bytes first = video_track(
      cat({stsd({Description{16, 8}}), stsc12({{1, 1, 1}}), stsz({5, 6}), stco({100, 200})}));
  const Bytes sound =
      video_track(cat({stsd({Description{}}), stsc12({{1, 9, 1}}), stsz({1}), stco({1})}), false);
  const Bytes second =
      video_track(cat({stsd({Description{32, 16}, Description{8, 8}}),
                       stsc12({{1, 1, 2}, {2, 3, 1}}), stsz({7}), stco({300, 400, 500})}));
  walk(atom("moov", cat({first, sound, second})));
  EXPECT_EQ(qt_tables.chunk_offsets, (std::vector<uint32_t>{100, 200, 300, 400, 500}));
  EXPECT_EQ(qt_tables.sample_sizes, (std::vector<int32_t>{5, 6, 7}));
  ASSERT_EQ(qt_tables.descriptions.size(), 3u);
  EXPECT_EQ(qt_tables.descriptions[1].width, 32);
  ASSERT_EQ(qt_tables.run_count, 3u);
  // The second track's chunk 1 is combined chunk 2; its description 1 is slot 1.
  EXPECT_EQ(qt_tables.runs[1].first_chunk, 2);
  EXPECT_EQ(qt_tables.runs[1].description, 2);
  EXPECT_EQ(qt_tables.runs[2].first_chunk, 3);
  EXPECT_EQ(qt_tables.runs[2].description, 1);
  EXPECT_EQ(qt_tables.runs[2].samples_per_chunk, 3);
  EXPECT_EQ(qt_tables.max_width, 32);
  EXPECT_EQ(qt_tables.max_height, 16);
}

TEST_F(Walk, DescriptionNumberZeroNamesNoDescription) {
  walk(atom("moov", cat({video_track(stsd({Description{}})),
                         video_track(cat({stsd({Description{}}), stsc12({{1, 1, 0}})}))})));
  ASSERT_EQ(qt_tables.run_count, 1u);
  EXPECT_EQ(qt_tables.runs[0].description, -1);  // not the first track's slot 0
}

// Counts that the rest of the file cannot hold are not believed: no huge
// allocation, no loop over them, and the load fails.
TEST_F(Walk, TableCountsPastTheEndOfTheFileFailTheLoad) {
  const Bytes cases[] = {
      atom("stco", be32s({0, 0x40000000, 1})),
      atom("stsc", be32s({0, 0xFFFFFFFF, 1, 1, 1})),
      atom("stsd", be32s({0, 1000000})),
      cat({header(20 + 20000000, "stsz"), be32s({0, 0, 5000000, 1})}),
      stsz_common(64, 0x7FFFFFFF),
  };
  for (const Bytes& table : cases) {
    capture.clear();
    walk(video_track(cat({stsd({Description{}}), table})));
    EXPECT_TRUE(qt_tables.failed);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"QT sample table too large"});
  }
}

TEST_F(Walk, HugeCountsOfSkippedTablesEndAtTheEndOfFile) {
  bool eof = false;
  walk(cat({atom("moov", cat({atom("elst", be32s({0, 0xFFFFFFFF})),
                              atom("stss", be32s({0, 0xFFFFFFFF}))}))}),
       &eof);
  EXPECT_TRUE(eof);
  // The pairs past the end read as all ones: 0xFFFFFFFE of them add
  // 0xFFFFFFFE x 0xFFFFFFFF (mod 2^32) to the first pair's 2.
  walk(atom("stgs", be32s({0, 0xFFFFFFFF, 2, 0})), &eof);
  EXPECT_TRUE(eof);
  EXPECT_EQ(qt_tables.stgs_total, int32_t(2u + 0xFFFFFFFEu * 0xFFFFFFFFu));
}

// --- Layout check.

TEST_F(Walk, LayoutMediaDataFirstStartsAtZero) {
  const Bytes file = flat_movie({Track{}});
  QtInput in(file.data(), file.size());
  EXPECT_TRUE(qt_check_layout(in));
  EXPECT_EQ(in.tell(), 0);
}

TEST_F(Walk, LayoutMediaDataOfSizeZeroIsRefused) {
  const Bytes file = cat({header(0, "mdat"), atom("moov", {})});
  QtInput in(file.data(), file.size());
  EXPECT_FALSE(qt_check_layout(in));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Missing .rsrc fork?"});
}

TEST_F(Walk, LayoutResourceForkStartsAtTheMovieAtom) {
  const Bytes file = resource_fork_movie({Track{}});
  QtInput in(file.data(), file.size());
  ASSERT_TRUE(qt_check_layout(in));
  EXPECT_EQ(file[size_t(in.tell()) + 4], 'm');
  EXPECT_EQ(file[size_t(in.tell()) + 7], 'v');
}

TEST_F(Walk, LayoutFlattenedWithOtherAtomsFirstStartsAtTheMovieAtom) {
  for (bool moov_first : {false, true}) {
    const Bytes file = modern_movie({Track{}}, moov_first, atom("wide", {}));
    QtInput in(file.data(), file.size());
    ASSERT_TRUE(qt_check_layout(in));
    EXPECT_EQ(file[size_t(in.tell()) + 4], 'm');
    EXPECT_EQ(file[size_t(in.tell()) + 5], 'o');
    EXPECT_TRUE(capture.messages().empty());
  }
}

TEST_F(Walk, LayoutRefusesOtherFilesWithoutLooping) {
  const Bytes cases[] = {
      Bytes{},
      Bytes(64, 0x41),
      // Resource data offset 8, item of length 0.
      cat({be32s({8, 0, 0, 0x12345678})}),
      // Item lengths that would wrap the 32-bit offset back to the start.
      cat({be32s({8, 0, 0xFFFFFFF4, 0}), filler(16)}),
      // A flattened file whose first atom is not one that may precede 'moov'.
      cat({atom("abcd", filler(4)), atom("moov", {})}),
  };
  for (const Bytes& file : cases) {
    QtInput in(file.data(), file.size());
    EXPECT_FALSE(qt_check_layout(in));
  }
}
