// Placeholder so the tree links while the renderer is being written; removed by it.
#include "render/render.h"
uint8_t ZRXInitialize(int32_t, int32_t, uint8_t) { return 0; }
uint8_t ZRXSetSource(const void*, const PanoramaInfo&) { return 1; }
uint8_t ZRXSetDestination(void*, int32_t) { return 1; }
uint8_t ZRXSetViewMatrix(const float*) { return 1; }
uint8_t ZRXSetViewAngles(float, float, float) { return 1; }
uint8_t ZRXSetFieldOfView(float, float) { return 1; }
uint8_t ZRXSetRenderMode(uint8_t) { return 1; }
uint8_t ZRXRenderFrame(uint8_t) { return 1; }
void axis_rotation(float*, int, float) {}
void mat3_mul(float*, const float*, const float*) {}
void mat3_apply(float*, const float*, const float*) {}
