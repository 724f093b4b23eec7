// The palette rules: entries 1..254 from the colour table, 0 and 255 always
// black and white, and only the first call counts.
#include <gtest/gtest.h>

#include <vector>

#include "shell/player.h"

namespace {

std::vector<uint8_t> colour_table(uint8_t seed) {
  std::vector<uint8_t> table(768);
  for (int i = 0; i < 768; ++i) table[i] = uint8_t(i * 13 + seed);
  return table;
}

TEST(DisplayPalette, EntriesFromTheTableExceptBlackAndWhiteAndOnlyOnce) {
  display_close();  // forget any palette built before
  std::vector<uint8_t> table = colour_table(1);
  table[10] = 255, table[256 + 10] = 0, table[512 + 10] = 0;  // entry 10 pure red
  table[0] = table[256] = table[512] = 200;                   // entry 0 not black
  table[255] = table[511] = table[767] = 7;                   // entry 255 not white
  display_set_palette(table.data());

  const uint32_t* palette = display_palette();
  EXPECT_EQ(palette[10], 0xFFFF0000u);
  EXPECT_EQ(palette[0], 0xFF000000u);
  EXPECT_EQ(palette[255], 0xFFFFFFFFu);
  for (int i = 1; i < 255; ++i)
    ASSERT_EQ(palette[i], 0xFF000000u | uint32_t(table[i]) << 16 | uint32_t(table[256 + i]) << 8 |
                              table[512 + i])
        << "entry " << i;

  const std::vector<uint32_t> before(palette, palette + 256);
  const std::vector<uint8_t> other = colour_table(99);
  display_set_palette(other.data());
  EXPECT_EQ(std::vector<uint32_t>(display_palette(), display_palette() + 256), before);
  display_close();
}

}  // namespace
