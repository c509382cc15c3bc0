// The D3DX arithmetic against hand-computed values of the scene's own set-up.
#include "platform/d3dx9/math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the D3DX matrix, vector, colour and quaternion functions against values worked out by
// hand or against each other. Results with rounding go through expectMatrixNear and
// expectQuatNear, element by element, while exact comparison is kept for results that must match
// to the bit, such as an output left untouched after a failure. The functions return their output
// pointer, or null when there is no result, so the tests nest calls and check that pointer.
// Several pass one object as both input and output, which must work.
void expectMatrixNear(const D3DXMATRIX& want, const D3DXMATRIX& got, float tol = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(want.m[r][c], got.m[r][c], tol) << "row " << r << " col " << c;
}

// Compares signs too: q and -q are the same rotation but do not match here, so rotations whose
// sign may differ are compared as matrices.
void expectQuatNear(const D3DXQUATERNION& want, const D3DXQUATERNION& got, float tol = 1e-5f) {
    EXPECT_NEAR(want.x, got.x, tol);
    EXPECT_NEAR(want.y, got.y, tol);
    EXPECT_NEAR(want.z, got.z, tol);
    EXPECT_NEAR(want.w, got.w, tol);
}

TEST(MathMatrix, LightProjection) {
    D3DXMATRIX m;
    ASSERT_EQ(&m, D3DXMatrixPerspectiveFovLH(&m, 1.5707964f, 1.0f, 1.0f, 20.0f));
    // far / (far - near) with near 1 and far 20. The field of view is a right angle, so both
    // scales are cot(45 degrees) = 1.
    const float q = 20.0f / 19.0f;
    expectMatrixNear(D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, q, 1, 0, 0, -q, 0), m);
    // Depth runs 0 at the near plane to 1 at the far plane.
    D3DXVECTOR3 p;
    D3DXVECTOR3 nearPt(0, 0, 1), farPt(0, 0, 20);
    // TransformCoord divides by w, which is z here: at z = 1 depth is q - q = 0, at z = 20 it is
    // (20q - q) / 20 = 1.
    EXPECT_NEAR(0.0f, D3DXVec3TransformCoord(&p, &nearPt, &m)->z, 1e-6f);
    EXPECT_NEAR(1.0f, D3DXVec3TransformCoord(&p, &farPt, &m)->z, 1e-6f);
}

TEST(MathMatrix, DegenerateProjectionsGiveNoResult) {
    const D3DXMATRIX before(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // A zero angle, a zero aspect ratio, and near equal to far: each would divide by zero.
    struct Case { float fovy, aspect, zn, zf; } cases[] = {
        {0.0f, 1.0f, 1.0f, 20.0f}, {1.0f, 0.0f, 1.0f, 20.0f}, {1.0f, 1.0f, 5.0f, 5.0f}};
    for (const Case& c : cases) {
        D3DXMATRIX m = before;
        EXPECT_EQ(nullptr, D3DXMatrixPerspectiveFovLH(&m, c.fovy, c.aspect, c.zn, c.zf));
        // On failure the caller's matrix must keep its old contents, not hold a half-written
        // result.
        EXPECT_EQ(before, m);
    }
    D3DXMATRIX m = before;
    EXPECT_EQ(nullptr, D3DXMatrixOrthoLH(&m, 0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(before, m);
}

TEST(MathMatrix, LookAtFromLight) {
    const D3DXVECTOR3 eye(6, 6, 0), at(0, 0, 0), up(0, 1, 0);
    D3DXMATRIX v;
    ASSERT_EQ(&v, D3DXMatrixLookAtLH(&v, &eye, &at, &up));
    const float r = 0.70710677f;
    // z = (-r, -r, 0), x = normalize(up x z) = (0, 0, 1), y = z x x = (-r, r, 0).
    expectMatrixNear(D3DXMATRIX(0, -r, -r, 0, 0, r, -r, 0, 1, 0, 0, 0, 0, 0, 6.0f * 2 * r, 1), v);
    // The eye maps to the origin, the target to (0, 0, distance).
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &eye, &v);
    EXPECT_NEAR(0.0f, D3DXVec3Length(&p), 1e-5f);
    D3DXVec3TransformCoord(&p, &at, &v);
    // The eye is at (6, 6, 0), so the distance is sqrt(36 + 36), about 8.485, the same as the 12r
    // in the last row above.
    EXPECT_NEAR(std::sqrt(72.0f), p.z, 1e-5f);
}

TEST(MathMatrix, RotationYAndTranslationCompose) {
    D3DXMATRIX ry, t;
    D3DXMatrixRotationY(&ry, D3DX_PI / 2);
    expectMatrixNear(D3DXMATRIX(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1), ry);
    D3DXMatrixTranslation(&t, 2, 2, 0);
    // A * B applies A first: rotate (1,0,0) to (0,0,-1), then move.
    D3DXVECTOR3 p(1, 0, 0), o;
    // Vectors are rows multiplied from the left, so the left factor acts first; t * ry would move
    // the point and then swing it round.
    D3DXMATRIX rt = ry * t;
    D3DXVec3TransformCoord(&o, &p, &rt);
    EXPECT_NEAR(2.0f, o.x, 1e-6f);
    EXPECT_NEAR(2.0f, o.y, 1e-6f);
    EXPECT_NEAR(-1.0f, o.z, 1e-6f);
    // Axis rotation about +y matches RotationY; quaternion matrix matches both.
    D3DXMATRIX ra, rq;
    // Length 3 on purpose: the axis functions have to normalize it themselves.
    D3DXVECTOR3 axis(0, 3, 0);
    D3DXMatrixRotationAxis(&ra, &axis, 0.7f);
    D3DXMatrixRotationY(&ry, 0.7f);
    expectMatrixNear(ry, ra);
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &axis, 0.7f);
    expectMatrixNear(ry, *D3DXMatrixRotationQuaternion(&rq, &q));
}

TEST(MathMatrix, InverseSingularAndAliased) {
    // The second row is twice the first, so the determinant is 0.
    D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
    const D3DXMATRIX before = singular;
    float det = 99.0f;
    EXPECT_EQ(nullptr, D3DXMatrixInverse(&singular, &det, &singular));
    // The determinant is written even when there is no inverse; the starting value 99 shows that
    // it was.
    EXPECT_EQ(0.0f, det);
    EXPECT_EQ(before, singular);

    D3DXMATRIX m, r, t;
    D3DXMatrixRotationYawPitchRoll(&r, 0.3f, -0.4f, 1.1f);
    D3DXMatrixTranslation(&t, 1, -2, 3);
    m = r * t;
    // Stretches one element so that the matrix is no longer a pure rotation and move, for which
    // transposing the rotation part would do as an inverse.
    m._11 *= 2.0f;
    const D3DXMATRIX orig = m;
    ASSERT_EQ(&m, D3DXMatrixInverse(&m, &det, &m));  // output aliases input
    EXPECT_NEAR(D3DXMatrixDeterminant(&orig), det, 1e-5f);
    D3DXMATRIX id;
    expectMatrixNear(*D3DXMatrixIdentity(&id), orig * m);
    // This is an exact test, unlike the one above, and looks at id itself rather than at the
    // product.
    EXPECT_TRUE(D3DXMatrixIsIdentity(&id));
    // Multiply with the output as its own left operand.
    D3DXMATRIX a = orig;
    D3DXMatrixMultiply(&a, &a, &m);
    expectMatrixNear(id, a);
    D3DXMatrixTranspose(&a, &orig);
    D3DXMatrixTranspose(&a, &a);
    // Transposing only moves elements, so twice gives back the original exactly, even in place.
    EXPECT_EQ(orig, a);
}

TEST(MathVector, NormalizeTransformAndAlias) {
    D3DXVECTOR3 v(6, 6, 0);
    ASSERT_EQ(&v, D3DXVec3Normalize(&v, &v));
    EXPECT_FLOAT_EQ(0.70710677f, v.x);
    EXPECT_FLOAT_EQ(0.70710677f, v.y);
    EXPECT_EQ(0.0f, v.z);
    D3DXVECTOR3 zero(0, 0, 0);
    // A zero vector stays zero; dividing by its length would give NaN.
    EXPECT_EQ(D3DXVECTOR3(0, 0, 0), *D3DXVec3Normalize(&zero, &zero));
    D3DXVECTOR4 z4(0, 0, 0, 0);
    EXPECT_EQ(D3DXVECTOR4(0, 0, 0, 0), *D3DXVec4Normalize(&z4, &z4));

    D3DXVECTOR3 a(1, 0, 0), b(0, 1, 0);
    // The output is also the first operand, so writing x before y and z are computed would spoil
    // the result.
    D3DXVec3Cross(&a, &a, &b);
    EXPECT_EQ(D3DXVECTOR3(0, 0, 1), a);

    D3DXMATRIX t;
    D3DXMatrixTranslation(&t, 5, 6, 7);
    D3DXVECTOR3 n(1, 2, 3);
    // Normals are turned but not moved, so the translation has no effect; below, w = 0 does the
    // same for a 4-vector.
    EXPECT_EQ(D3DXVECTOR3(1, 2, 3), *D3DXVec3TransformNormal(&n, &n, &t));
    D3DXVECTOR4 w4(1, 2, 3, 0);
    EXPECT_EQ(D3DXVECTOR4(1, 2, 3, 0), *D3DXVec4Transform(&w4, &w4, &t));
    D3DXVECTOR4 p4;
    // A 3-vector is taken with w = 1, so here the move counts: (1 + 5, 2 + 6, 3 + 7, 1).
    EXPECT_EQ(D3DXVECTOR4(6, 8, 10, 1), *D3DXVec3Transform(&p4, &n, &t));
}

TEST(MathColor, RoundTripAndClamp) {
    EXPECT_EQ(0x80FF4000u, static_cast<DWORD>(D3DXCOLOR(0x80FF4000u)));
    // The arguments are red, green, blue, alpha, each clamped to 0..1 before packing as ARGB: 0,
    // 255, 0, 255.
    EXPECT_EQ(0xFF00FF00u, static_cast<DWORD>(D3DXCOLOR(-1.0f, 2.0f, -0.5f, 7.0f)));
}

TEST(MathQuaternion, RoundTrips) {
    // Matrix -> quaternion -> matrix, including angles near pi (w near zero).
    const float angles[][3] = {{0.3f, -0.4f, 1.1f}, {3.1f, 0.0f, 0.0f}, {0.0f, 3.1f, 0.2f}, {0.1f, 0.2f, 3.13f}};
    for (const auto& a : angles) {
        D3DXMATRIX m, back;
        D3DXMatrixRotationYawPitchRoll(&m, a[0], a[1], a[2]);
        D3DXQUATERNION q, qypr;
        D3DXQuaternionRotationMatrix(&q, &m);
        // Compared as matrices because the extracted quaternion may come out with either sign.
        expectMatrixNear(m, *D3DXMatrixRotationQuaternion(&back, &q));
        D3DXQuaternionRotationYawPitchRoll(&qypr, a[0], a[1], a[2]);
        expectMatrixNear(m, *D3DXMatrixRotationQuaternion(&back, &qypr));
    }
    // Multiply(q1, q2) rotates by q1 first, like the matrix product M(q1) * M(q2).
    D3DXQUATERNION q1, q2, q12;
    const D3DXVECTOR3 ax(1, 0, 0), ay(0, 1, 0);
    D3DXQuaternionRotationAxis(&q1, &ax, 0.5f);
    D3DXQuaternionRotationAxis(&q2, &ay, 1.2f);
    D3DXQuaternionMultiply(&q12, &q1, &q2);
    D3DXMATRIX m1, m2, m12;
    D3DXMatrixRotationQuaternion(&m1, &q1);
    D3DXMatrixRotationQuaternion(&m2, &q2);
    expectMatrixNear(m1 * m2, *D3DXMatrixRotationQuaternion(&m12, &q12));
    // q * inverse(q) is the identity; aliasing the output.
    D3DXQUATERNION inv = q12 * 2.0f, id;
    // The input is q12 doubled, so its inverse is half that of q12 and the product below is half
    // the identity, hence the factor 2. Merely negating x, y and z would fail here.
    D3DXQuaternionInverse(&inv, &inv);
    D3DXQuaternionMultiply(&inv, &inv, &q12);
    expectQuatNear(*D3DXQuaternionIdentity(&id), inv * 2.0f);
    D3DXQUATERNION zero(0, 0, 0, 0), keep(1, 2, 3, 4);
    // A zero quaternion has no inverse, and the output must be left alone.
    EXPECT_EQ(nullptr, D3DXQuaternionInverse(&keep, &zero));
    EXPECT_EQ(D3DXQUATERNION(1, 2, 3, 4), keep);
}

TEST(MathQuaternion, SlerpEndsAndShortArc) {
    D3DXQUATERNION a, b, out;
    const D3DXVECTOR3 ay(0, 1, 0);
    D3DXQuaternionRotationAxis(&a, &ay, 0.2f);
    D3DXQuaternionRotationAxis(&b, &ay, 1.0f);
    expectQuatNear(a, *D3DXQuaternionSlerp(&out, &a, &b, 0.0f));
    expectQuatNear(b, *D3DXQuaternionSlerp(&out, &a, &b, 1.0f));
    D3DXQUATERNION mid;
    // Halfway between the angles 0.2 and 1.0 about the same axis is 0.6.
    D3DXQuaternionRotationAxis(&mid, &ay, 0.6f);
    expectQuatNear(mid, *D3DXQuaternionSlerp(&out, &a, &b, 0.5f));
    // -b is the same rotation; the short arc gives the same midpoint.
    const D3DXQUATERNION nb = -b;
    // The dot product of a and -b is negative, so Slerp has to flip one end; otherwise it would go
    // the long way round.
    expectQuatNear(mid, *D3DXQuaternionSlerp(&out, &a, &nb, 0.5f));
}

}  // namespace
