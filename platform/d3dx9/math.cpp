// math.cpp: the D3DX arithmetic. Every function computes into locals first, so the
// output may alias any input.
#include "platform/d3dx9/math.h"

#include <algorithm>
#include <cmath>

// ---- D3DXMATRIX members -----------------------------------------------------------
D3DXMATRIX::D3DXMATRIX(const float* f) {
    // The sixteen floats are read row by row: f[6] goes to m[1][2].
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = f[i];
}

D3DXMATRIX::D3DXMATRIX(float f11, float f12, float f13, float f14, float f21, float f22, float f23,
                       float f24, float f31, float f32, float f33, float f34, float f41, float f42,
                       float f43, float f44)
    : _11(f11), _12(f12), _13(f13), _14(f14), _21(f21), _22(f22), _23(f23), _24(f24), _31(f31),
      _32(f32), _33(f33), _34(f34), _41(f41), _42(f42), _43(f43), _44(f44) {}

D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& b) {
    // The product may be written over its own left operand because D3DXMatrixMultiply builds it in
    // a temporary. The order matters: b is applied after the transform already held here.
    D3DXMatrixMultiply(this, this, &b);
    return *this;
}

D3DXMATRIX& D3DXMATRIX::operator+=(const D3DXMATRIX& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] += b.m[r][c];
    return *this;
}

D3DXMATRIX& D3DXMATRIX::operator-=(const D3DXMATRIX& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] -= b.m[r][c];
    return *this;
}

D3DXMATRIX& D3DXMATRIX::operator*=(float s) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] *= s;
    return *this;
}

// Scaling by -1 turns a 0 element into -0, which operator== still counts as equal to 0.
D3DXMATRIX D3DXMATRIX::operator-() const { return *this * -1.0f; }

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& b) const {
    D3DXMATRIX out;
    D3DXMatrixMultiply(&out, this, &b);
    return out;
}

D3DXMATRIX D3DXMATRIX::operator+(const D3DXMATRIX& b) const {
    D3DXMATRIX out = *this;
    return out += b;
}

D3DXMATRIX D3DXMATRIX::operator-(const D3DXMATRIX& b) const {
    D3DXMATRIX out = *this;
    return out -= b;
}

D3DXMATRIX D3DXMATRIX::operator*(float s) const {
    D3DXMATRIX out = *this;
    return out *= s;
}

// The comparison is exact, without a tolerance, so two results that differ in the last bit are
// unequal. A matrix holding a NaN is unequal even to itself.
bool D3DXMATRIX::operator==(const D3DXMATRIX& b) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m[r][c] != b.m[r][c]) return false;
    return true;
}

// ---- D3DXQUATERNION members ---------------------------------------------------------
D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q) {
    // As with matrices, the rotation held here comes first and q second.
    D3DXQuaternionMultiply(this, this, &q);
    return *this;
}

D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const {
    D3DXQUATERNION out;
    D3DXQuaternionMultiply(&out, this, &q);
    return out;
}

// ---- D3DXCOLOR ----------------------------------------------------------------------
D3DXCOLOR::D3DXCOLOR(DWORD argb)
    : r(((argb >> 16) & 0xff) / 255.0f),
      g(((argb >> 8) & 0xff) / 255.0f),
      b((argb & 0xff) / 255.0f),
      a(((argb >> 24) & 0xff) / 255.0f) {}

namespace {
// Turns a channel into a byte from 0 to 255, rounding to nearest: 0.5 gives 127.5 + 0.5, that is
// 128.
DWORD ChannelByte(float v) {
    // NaN fails both comparisons and lands on 0.
    if (!(v > 0.0f)) return 0;
    // This also catches infinity, which must not reach the cast below: converting a float outside
    // the integer's range is undefined.
    if (v >= 1.0f) return 255;
    return static_cast<DWORD>(v * 255.0f + 0.5f);
}
}  // namespace

// Packs as 0xAARRGGBB, the layout the DWORD constructor reads. With r = 1, g = 0.5, b = 0, a = 1
// the result is 0xFFFF8000.
D3DXCOLOR::operator DWORD() const {
    return (ChannelByte(a) << 24) | (ChannelByte(r) << 16) | (ChannelByte(g) << 8) | ChannelByte(b);
}

// ---- matrices -----------------------------------------------------------------------
D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut) {
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return pOut;
}

// Exact as well: a matrix multiplied by its computed inverse may miss the identity by a rounding
// error and give FALSE.
BOOL D3DXMatrixIsIdentity(const D3DXMATRIX* pM) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (pM->m[r][c] != (r == c ? 1.0f : 0.0f)) return FALSE;
    return TRUE;
}

// Vectors are rows multiplied from the left (see D3DXVec4Transform), so the product applies pM1
// first and pM2 second. Swapping the operands changes the transform.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2) {
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = pM1->m[r][0] * pM2->m[0][c] + pM1->m[r][1] * pM2->m[1][c] +
                        pM1->m[r][2] * pM2->m[2][c] + pM1->m[r][3] * pM2->m[3][c];
    *pOut = t;
    return pOut;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM) {
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] = pM->m[c][r];
    *pOut = t;
    return pOut;
}

namespace {
// The 2x2 minors of the top two and bottom two rows, shared by the determinant and the
// inverse (Laplace expansion by complementary minors).
struct Minors {
    // s comes from rows 0 and 1, c from rows 2 and 3. In both, the index names the same pair of
    // columns: 0 is (0,1), 1 is (0,2), 2 is (0,3), 3 is (1,2), 4 is (1,3), 5 is (2,3). The pair
    // made of the two other columns therefore has index 5 - i.
    double s[6], c[6];
};

Minors MinorsOf(const D3DXMATRIX& a) {
    // The product of two floats fits a double exactly, so the subtractions below lose far less to
    // cancellation than they would in float.
    auto e = [&a](int r, int c) { return static_cast<double>(a.m[r][c]); };
    Minors n;
    n.s[0] = e(0, 0) * e(1, 1) - e(1, 0) * e(0, 1);
    n.s[1] = e(0, 0) * e(1, 2) - e(1, 0) * e(0, 2);
    n.s[2] = e(0, 0) * e(1, 3) - e(1, 0) * e(0, 3);
    n.s[3] = e(0, 1) * e(1, 2) - e(1, 1) * e(0, 2);
    n.s[4] = e(0, 1) * e(1, 3) - e(1, 1) * e(0, 3);
    n.s[5] = e(0, 2) * e(1, 3) - e(1, 2) * e(0, 3);
    n.c[5] = e(2, 2) * e(3, 3) - e(3, 2) * e(2, 3);
    n.c[4] = e(2, 1) * e(3, 3) - e(3, 1) * e(2, 3);
    n.c[3] = e(2, 1) * e(3, 2) - e(3, 1) * e(2, 2);
    n.c[2] = e(2, 0) * e(3, 3) - e(3, 0) * e(2, 3);
    n.c[1] = e(2, 0) * e(3, 2) - e(3, 0) * e(2, 2);
    n.c[0] = e(2, 0) * e(3, 1) - e(3, 0) * e(2, 1);
    return n;
}

double DeterminantOf(const Minors& n) {
    // Each s[i] meets c[5 - i], the minor of the remaining columns, with the signs + - + + - +.
    // For a diagonal of 2, 3, 4, 5, s[0] is 6 and c[5] is 20; the other terms vanish and the
    // determinant is 120.
    return n.s[0] * n.c[5] - n.s[1] * n.c[4] + n.s[2] * n.c[3] + n.s[3] * n.c[2] -
           n.s[4] * n.c[1] + n.s[5] * n.c[0];
}
}  // namespace

float D3DXMatrixDeterminant(const D3DXMATRIX* pM) {
    return static_cast<float>(DeterminantOf(MinorsOf(*pM)));
}

// Divides the adjugate by the determinant. A matrix without a usable inverse gives a null return
// and leaves *pOut as it was, so callers must test the result before they rely on the output.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* pOut, float* pDeterminant, const D3DXMATRIX* pM) {
    const D3DXMATRIX a = *pM;
    const Minors n = MinorsOf(a);
    const double det = DeterminantOf(n);
    // Written before the singular test, so the caller receives the determinant even when no
    // inverse is returned.
    if (pDeterminant) *pDeterminant = static_cast<float>(det);
    // Just an exact zero, an infinity or a NaN is refused. A nearly singular matrix passes and
    // yields very large elements.
    if (det == 0.0 || !std::isfinite(det)) return nullptr;
    auto e = [&a](int r, int c) { return static_cast<double>(a.m[r][c]); };
    const double* s = n.s;
    const double* c = n.c;
    double inv[4][4];
    // These are the cofactors, already transposed. Columns 0 and 1 of the result use the minors c
    // of the lower rows, columns 2 and 3 the minors s of the upper rows. For the diagonal 2, 3, 4,
    // 5 this element is 3 * 20 = 60, and 60 / 120 gives the expected 0.5.
    inv[0][0] = e(1, 1) * c[5] - e(1, 2) * c[4] + e(1, 3) * c[3];
    inv[0][1] = -e(0, 1) * c[5] + e(0, 2) * c[4] - e(0, 3) * c[3];
    inv[0][2] = e(3, 1) * s[5] - e(3, 2) * s[4] + e(3, 3) * s[3];
    inv[0][3] = -e(2, 1) * s[5] + e(2, 2) * s[4] - e(2, 3) * s[3];
    inv[1][0] = -e(1, 0) * c[5] + e(1, 2) * c[2] - e(1, 3) * c[1];
    inv[1][1] = e(0, 0) * c[5] - e(0, 2) * c[2] + e(0, 3) * c[1];
    inv[1][2] = -e(3, 0) * s[5] + e(3, 2) * s[2] - e(3, 3) * s[1];
    inv[1][3] = e(2, 0) * s[5] - e(2, 2) * s[2] + e(2, 3) * s[1];
    inv[2][0] = e(1, 0) * c[4] - e(1, 1) * c[2] + e(1, 3) * c[0];
    inv[2][1] = -e(0, 0) * c[4] + e(0, 1) * c[2] - e(0, 3) * c[0];
    inv[2][2] = e(3, 0) * s[4] - e(3, 1) * s[2] + e(3, 3) * s[0];
    inv[2][3] = -e(2, 0) * s[4] + e(2, 1) * s[2] - e(2, 3) * s[0];
    inv[3][0] = -e(1, 0) * c[3] + e(1, 1) * c[1] - e(1, 2) * c[0];
    inv[3][1] = e(0, 0) * c[3] - e(0, 1) * c[1] + e(0, 2) * c[0];
    inv[3][2] = -e(3, 0) * s[3] + e(3, 1) * s[1] - e(3, 2) * s[0];
    inv[3][3] = e(2, 0) * s[3] - e(2, 1) * s[1] + e(2, 2) * s[0];
    const double k = 1.0 / det;
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) pOut->m[r][col] = static_cast<float>(inv[r][col] * k);
    return pOut;
}

// The offset sits in the fourth row because vectors are rows: a point's w of 1 adds it, a
// direction's w of 0 leaves it out.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z) {
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
    return pOut;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz) {
    *pOut = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
    return pOut;
}

// Angles are in radians. A positive angle turns +y towards +z: at 90 degrees (0, 1, 0) becomes the
// second row, (0, 0, 1).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* pOut, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
    return pOut;
}

// A positive angle turns +z towards +x, hence the minus sign in the first row and not in the
// third.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    *pOut = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    return pOut;
}

// A positive angle turns +x towards +y.
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* pOut, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    *pOut = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return pOut;
}

// The axis may have any length except zero: a zero axis stays zero after normalizing and leaves
// cos(angle) on the diagonal, which is not a rotation. With the axis (0, 0, 1) the elements reduce
// to those of D3DXMatrixRotationZ.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* pV, float angle) {
    D3DXVECTOR3 v;
    D3DXVec3Normalize(&v, pV);
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    *pOut = D3DXMATRIX(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0,
                       t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0,
                       t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0,
                       0, 0, 0, 1);
    return pOut;
}

// The quaternion must have unit length, as nothing here normalizes it. For 90 degrees about z, z
// and w are both about 0.7071, so the first row is (1 - 2 * 0.5, 2 * 0.5, 0), or (0, 1, 0), which
// agrees with D3DXMatrixRotationZ.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* pQ) {
    const float x = pQ->x, y = pQ->y, z = pQ->z, w = pQ->w;
    *pOut = D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
                       2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
                       2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
                       0, 0, 0, 1);
    return pOut;
}

// Roll about z first, then pitch about x, then yaw about y.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, float yaw, float pitch, float roll) {
    // The leftmost factor of the product acts first on a row vector, so roll has to stand on the
    // left and yaw on the right.
    D3DXMATRIX rz, rx, ry;
    D3DXMatrixRotationZ(&rz, roll);
    D3DXMatrixRotationX(&rx, pitch);
    D3DXMatrixRotationY(&ry, yaw);
    *pOut = rz * rx * ry;
    return pOut;
}

// The third column maps view depth and the fourth copies z into w, so the later division by w
// gives depth 0 at zn and 1 at zf. With zn = 1 and zf = 100, q is about 1.0101: z = 1 gives 0, and
// z = 100 gives 101.01 - 1.01 = 100, divided by w = 100.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float aspect, float zn, float zf) {
    // These values would divide by zero; *pOut stays unchanged. Other odd input, such as a
    // negative distance, is not refused.
    if (fovy == 0.0f || aspect == 0.0f || zf - zn == 0.0f) return nullptr;
    // fovy is the full vertical angle in radians; 90 degrees gives h = 1. The horizontal scale
    // follows from aspect, width over height.
    const float h = 1.0f / std::tan(fovy / 2.0f);
    const float w = h / aspect;
    const float q = zf / (zf - zn);
    *pOut = D3DXMATRIX(w, 0, 0, 0, 0, h, 0, 0, 0, 0, q, 1, 0, 0, -zn * zf / (zf - zn), 0);
    return pOut;
}

// Maps a box centred on the view axis: x = w / 2 becomes 1, y = h / 2 becomes 1, and depth becomes
// (z - zn) / (zf - zn). The fourth column keeps w at 1, so size does not depend on distance.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* pOut, float w, float h, float zn, float zf) {
    if (w == 0.0f || h == 0.0f || zf - zn == 0.0f) return nullptr;
    *pOut = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
    return pOut;
}

// The fourth row moves the centre of the box to zero. With l = 0 and r = 800 the scale is 1/400
// and the offset -1, so x = 0 gives -1 and x = 800 gives 1. Passing b greater than t flips the
// picture vertically, which is allowed.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, float l, float r, float b, float t, float zn,
                                       float zf) {
    if (r - l == 0.0f || t - b == 0.0f || zf - zn == 0.0f) return nullptr;
    *pOut = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0,
                       (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
    return pOut;
}

// Builds the camera's axes and writes them as columns, so that multiplying by the matrix takes the
// dot product with each axis. The fourth row moves the eye to the origin: for an eye at (0, 0, -5)
// looking at the origin, the origin lands at z = 5.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp) {
    const D3DXVECTOR3 eye = *pEye;
    D3DXVECTOR3 z = *pAt - eye, x, y;
    D3DXVec3Normalize(&z, &z);
    // The order gives a left-handed frame: up (0, 1, 0) and forward (0, 0, 1) yield right (1, 0,
    // 0). If pUp is parallel to the view direction, x and y become zero vectors and the matrix is
    // singular; the same happens when eye and target coincide.
    D3DXVec3Cross(&x, pUp, &z);
    D3DXVec3Normalize(&x, &x);
    // z and x are perpendicular and of unit length, so y needs no normalizing.
    D3DXVec3Cross(&y, &z, &x);
    *pOut = D3DXMATRIX(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0,
                       -D3DXVec3Dot(&x, &eye), -D3DXVec3Dot(&y, &eye), -D3DXVec3Dot(&z, &eye), 1);
    return pOut;
}

// ---- vectors ------------------------------------------------------------------------
float D3DXVec2LengthSq(const D3DXVECTOR2* pV) { return pV->x * pV->x + pV->y * pV->y; }
float D3DXVec2Length(const D3DXVECTOR2* pV) { return std::sqrt(D3DXVec2LengthSq(pV)); }
float D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->x + a->y * b->y; }

float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z;
}
float D3DXVec3LengthSq(const D3DXVECTOR3* pV) { return D3DXVec3Dot(pV, pV); }
float D3DXVec3Length(const D3DXVECTOR3* pV) { return std::sqrt(D3DXVec3LengthSq(pV)); }

float D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
float D3DXVec4LengthSq(const D3DXVECTOR4* pV) { return D3DXVec4Dot(pV, pV); }
float D3DXVec4Length(const D3DXVECTOR4* pV) { return std::sqrt(D3DXVec4LengthSq(pV)); }

// Swapping a and b reverses the sign; (1, 0, 0) with (0, 1, 0) gives (0, 0, 1).
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *pOut = D3DXVECTOR3(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
    return pOut;
}

D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *pOut = *a + *b;
    return pOut;
}

D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *pOut = *a - *b;
    return pOut;
}

D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, float s) {
    *pOut = *pV * s;
    return pOut;
}

// s is not clamped, so values outside 0 to 1 extrapolate. At s = 1 rounding may leave the result
// slightly off b.
D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b, float s) {
    *pOut = *a + (*b - *a) * s;
    return pOut;
}

// Works by component, so the result may equal neither input: (1, 5, 2) and (3, 4, 2) give (1, 4,
// 2). Together with D3DXVec3Maximize it can grow a bounding box point by point.
D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *pOut = D3DXVECTOR3(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z));
    return pOut;
}

D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *pOut = D3DXVECTOR3(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z));
    return pOut;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV) {
    // In double, so that e.g. (6, 6, 0) gives the correctly rounded 0.70710677.
    const double x = pV->x, y = pV->y, z = pV->z;
    // In double the squares of even the largest floats cannot overflow, nor can those of the
    // smallest vanish. A zero vector, or one with a NaN, fails the test below and gives zero
    // instead of a division by zero.
    const double len = std::sqrt(x * x + y * y + z * z);
    *pOut = len > 0.0 ? D3DXVECTOR3(static_cast<float>(x / len), static_cast<float>(y / len),
                                    static_cast<float>(z / len))
                      : D3DXVECTOR3(0, 0, 0);
    return pOut;
}

D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV) {
    const double x = pV->x, y = pV->y, z = pV->z, w = pV->w;
    // w counts towards the length like the others; this is not the division by w that
    // D3DXVec3TransformCoord does.
    const double len = std::sqrt(x * x + y * y + z * z + w * w);
    *pOut = len > 0.0 ? D3DXVECTOR4(static_cast<float>(x / len), static_cast<float>(y / len),
                                    static_cast<float>(z / len), static_cast<float>(w / len))
                      : D3DXVECTOR4(0, 0, 0, 0);
    return pOut;
}

// Row vector times matrix: each output component is the dot product of v with one column. The
// other transform functions reach the matrix through this one.
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, const D3DXMATRIX* pM) {
    const D3DXVECTOR4 v = *pV;
    const D3DXMATRIX& m = *pM;
    *pOut = D3DXVECTOR4(v.x * m._11 + v.y * m._21 + v.z * m._31 + v.w * m._41,
                        v.x * m._12 + v.y * m._22 + v.z * m._32 + v.w * m._42,
                        v.x * m._13 + v.y * m._23 + v.z * m._33 + v.w * m._43,
                        v.x * m._14 + v.y * m._24 + v.z * m._34 + v.w * m._44);
    return pOut;
}

// With w = 1 the translation row is added in full. The resulting w is left undivided for the
// caller.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
    const D3DXVECTOR4 v(*pV, 1.0f);
    return D3DXVec4Transform(pOut, &v, pM);
}

// For points, including projected ones: the result is divided by its w, so (4, 2, 6) with w = 2
// becomes (2, 1, 3). An affine matrix keeps w at 1 and the division changes nothing.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
    D3DXVECTOR4 t;
    D3DXVec3Transform(&t, pV, pM);
    // A point on the eye plane has w = 0; keep it finite rather than dividing by zero.
    const float k = t.w != 0.0f ? 1.0f / t.w : 1.0f;
    *pOut = D3DXVECTOR3(t.x * k, t.y * k, t.z * k);
    return pOut;
}

// With w = 0 the translation row drops out. The result is not normalized, and under non-uniform
// scaling a surface normal stays perpendicular to its surface only if pM is the inverse transpose
// of the matrix used for points.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
    const D3DXVECTOR4 v(*pV, 0.0f);
    D3DXVECTOR4 t;
    D3DXVec4Transform(&t, &v, pM);
    *pOut = D3DXVECTOR3(t.x, t.y, t.z);
    return pOut;
}

// ---- quaternions --------------------------------------------------------------------
D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* pOut) {
    *pOut = D3DXQUATERNION(0, 0, 0, 1);
    return pOut;
}

// For unit quaternions this is the cosine of half the angle between the two rotations, up to sign;
// D3DXQuaternionSlerp depends on it.
float D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}

float D3DXQuaternionLength(const D3DXQUATERNION* pQ) { return std::sqrt(D3DXQuaternionDot(pQ, pQ)); }

// The operands are swapped so that the product applies pQ1 first and pQ2 second, as
// D3DXMatrixMultiply does. Chains of quaternions and of matrices can then be written in the same
// order.
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                       const D3DXQUATERNION* pQ2) {
    // Hamilton product a * b with a = q2, b = q1.
    const D3DXQUATERNION a = *pQ2, b = *pQ1;
    *pOut = D3DXQUATERNION(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                           a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                           a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                           a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
    return pOut;
}

// A zero quaternion gives zero, not the identity, so the result is not a rotation in that case.
D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
    const float len = D3DXQuaternionLength(pQ);
    *pOut = len > 0.0f ? *pQ / len : D3DXQUATERNION(0, 0, 0, 0);
    return pOut;
}

// For a unit quaternion this is already the inverse; other lengths need D3DXQuaternionInverse.
D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
    *pOut = D3DXQUATERNION(-pQ->x, -pQ->y, -pQ->z, pQ->w);
    return pOut;
}

D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
    // n is the squared length. Dividing the conjugate by it makes the product with *pQ the
    // identity: (0, 0, 0, 2) has n = 4 and gives (0, 0, 0, 0.5).
    const float n = D3DXQuaternionDot(pQ, pQ);
    // As in D3DXMatrixInverse, null means there is no inverse and *pOut is unchanged.
    if (n == 0.0f) return nullptr;
    D3DXQUATERNION c;
    D3DXQuaternionConjugate(&c, pQ);
    *pOut = c / n;
    return pOut;
}

// A quaternion holds half the angle: 90 degrees about z gives (0, 0, 0.7071, 0.7071). The axis may
// have any length but zero, which would leave just the cosine in w and so no unit quaternion.
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* pV, float angle) {
    D3DXVECTOR3 v;
    D3DXVec3Normalize(&v, pV);
    const float s = std::sin(angle / 2.0f);
    *pOut = D3DXQUATERNION(v.x * s, v.y * s, v.z * s, std::cos(angle / 2.0f));
    return pOut;
}

// The upper 3x3 part must be a pure rotation; any scale in it would distort the result. The branch
// taken divides by four times a component of size 0.5 or more, so s is at least about 2 and cannot
// be near zero.
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* pOut, const D3DXMATRIX* pM) {
    const D3DXMATRIX& m = *pM;
    // For a rotation the trace is 4w² - 1, so a positive trace means that w² exceeds 1/4.
    const float trace = m._11 + m._22 + m._33;
    D3DXQUATERNION q;
    // Take the largest of w, x, y, z from the diagonal for a well-conditioned square root.
    if (trace > 0.0f) {
        // The identity has trace 3, so s = 2 * 2 = 4 and w = 0.25 * 4 = 1.
        const float s = std::sqrt(trace + 1.0f) * 2.0f;  // 4w
        // Differences of mirrored elements hold products with w: _23 - _32 is 4xw, and dividing by
        // 4w leaves x.
        q = D3DXQUATERNION((m._23 - m._32) / s, (m._31 - m._13) / s, (m._12 - m._21) / s, 0.25f * s);
    } else if (m._11 >= m._22 && m._11 >= m._33) {
        // A half turn about x has the diagonal 1, -1, -1 and w = 0, where the first branch would
        // divide by zero. Here s = 4 and x = 1.
        const float s = std::sqrt(1.0f + m._11 - m._22 - m._33) * 2.0f;  // 4x
        // Sums of mirrored elements hold the products without w: _12 + _21 is 4xy, so dividing by
        // 4x leaves y. The difference _23 - _32 still gives w.
        q = D3DXQUATERNION(0.25f * s, (m._12 + m._21) / s, (m._13 + m._31) / s, (m._23 - m._32) / s);
    } else if (m._22 >= m._33) {
        const float s = std::sqrt(1.0f + m._22 - m._11 - m._33) * 2.0f;  // 4y
        q = D3DXQUATERNION((m._12 + m._21) / s, 0.25f * s, (m._23 + m._32) / s, (m._31 - m._13) / s);
    } else {
        // Reached when _33 is the largest diagonal element, as in a half turn about z with the
        // diagonal -1, -1, 1.
        const float s = std::sqrt(1.0f + m._33 - m._11 - m._22) * 2.0f;  // 4z
        q = D3DXQUATERNION((m._13 + m._31) / s, (m._23 + m._32) / s, 0.25f * s, (m._12 - m._21) / s);
    }
    *pOut = q;
    return pOut;
}

D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* pOut, float yaw, float pitch,
                                                   float roll) {
    const D3DXVECTOR3 ax(1, 0, 0), ay(0, 1, 0), az(0, 0, 1);
    D3DXQUATERNION qr, qp, qy;
    // Three single-axis rotations, with the same axes and signs as in
    // D3DXMatrixRotationYawPitchRoll, so both functions describe the same rotation for the same
    // angles.
    D3DXQuaternionRotationAxis(&qr, &az, roll);
    D3DXQuaternionRotationAxis(&qp, &ax, pitch);
    D3DXQuaternionRotationAxis(&qy, &ay, yaw);
    *pOut = qr * qp * qy;  // same order as the matrix: roll, pitch, yaw
    return pOut;
}

// Both inputs should have unit length, since the dot product is used directly as a cosine. t is
// not clamped: 0 gives pQ1, and 1 gives pQ2 or its negative, which is the same rotation.
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                    const D3DXQUATERNION* pQ2, float t) {
    const D3DXQUATERNION a = *pQ1;
    D3DXQUATERNION b = *pQ2;
    float cosTheta = D3DXQuaternionDot(&a, &b);
    if (cosTheta < 0.0f) {  // the other hemisphere: go the short way round
        // q and -q stand for the same rotation, so negating one end changes the path and not the
        // target.
        b = -b;
        cosTheta = -cosTheta;
    }
    // These linear weights stay in force for nearly equal inputs. The result is not renormalized,
    // but the ends are then so close that its length stays almost 1.
    float ka = 1.0f - t, kb = t;
    if (cosTheta < 0.9999f) {  // otherwise too close for sin(theta): stay linear
        const float theta = std::acos(std::min(cosTheta, 1.0f));
        // At the threshold of 0.9999 theta is about 0.0141, so the sine is still far enough from
        // zero to divide by.
        const float sinTheta = std::sin(theta);
        // These weights keep the result at unit length and its speed constant in t. With
        // perpendicular inputs theta is 90 degrees, and t = 0.5 gives both weights sin(45 degrees)
        // = 0.7071, where linear weights of 0.5 would shrink the length to 0.7071.
        ka = std::sin((1.0f - t) * theta) / sinTheta;
        kb = std::sin(t * theta) / sinTheta;
    }
    *pOut = a * ka + b * kb;
    return pOut;
}
