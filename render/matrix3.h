// 3 x 3 matrices as nine floats, row-major: rotations about an axis, products,
// and lookat (the rotation that turns the z axis towards a direction). Shared
// by the renderer and the tracker.
#pragma once

// The rotation by angle (radians) about axis 0 (x), 1 (y) or 2 (z); another
// axis gives the identity.
void axis_rotation(float m[9], int axis, float angle);
// out = a b; out may be a or b.
void mat3_mul(float out[9], const float a[9], const float b[9]);
// out = m v; out may be v.
void mat3_apply(float out[3], const float m[9], const float v[3]);
// Leaves m untouched (after the message "Lookfrom and lookat cannot be the
// same") when dir is shorter than 0.00001.
void lookat(const float dir[3], float twist, float m[9]);
