// The panorama renderer: one process-wide instance driven through eight
// operations, each answering a small result code (0 = success).
//
// (Skeleton of the contract: the renderer's owner completes this header. Before writing code, read
// /work/TEAM_RULES.md, the rules of this shared checkout, and delete this note.)
#pragma once

#include <cstdint>

// Description of one panorama, filled by the loaders and read by ZRXSetSource.
struct PanoramaInfo {
  int32_t height = 0;
  int32_t width = 0;
  float viewdir[3] = {0, 0, 1};
  float uorigin = -1;
  float vorigin = -1;
  float radius = -1;
  float lensangle = 0.5f;
  float lensfalloff[6] = {0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f};
  float lensfn[6] = {-1, -1, -1, -1, -1, -1};
  uint8_t cylinder = 0;
};

enum RenderMode : uint8_t { RENDER_GRID = 0, RENDER_ROWS = 1, RENDER_CYLINDER = 2 };

uint8_t ZRXInitialize(int32_t rows, int32_t cols, uint8_t flip);
uint8_t ZRXSetSource(const void* pixels, const PanoramaInfo& info);
uint8_t ZRXSetDestination(void* pixels, int32_t bits);
uint8_t ZRXSetViewMatrix(const float m[9]);
uint8_t ZRXSetViewAngles(float tilt, float pan, float roll);
uint8_t ZRXSetFieldOfView(float hfov, float vfov);
uint8_t ZRXSetRenderMode(uint8_t mode);
uint8_t ZRXRenderFrame(uint8_t filter);

// 3 x 3 matrix helpers (row-major nine floats), shared with the tracker.
void axis_rotation(float m[9], int axis, float angle);
void mat3_mul(float out[9], const float a[9], const float b[9]);
void mat3_apply(float out[3], const float m[9], const float v[3]);
