// QuickTime VR import: the container walk, the Cinepak decoder, and the
// assembly of the decoded tiles into one cylindrical picture.
//
// (Skeleton of the contract: the QuickTime owner completes this header. Before writing code, read
// /work/TEAM_RULES.md, the rules of this shared checkout, and delete this note.)
#pragma once

#include <cstdint>
#include <vector>

// Reads the panorama movie at path. On success returns 1 with height, width and
// a picture of 4 bytes per pixel (red, green, blue, 0), rows from the top.
// Returns 0 after a failure message.
int qt_read(const char* path, int32_t* height, int32_t* width, std::vector<uint8_t>* pixels);
