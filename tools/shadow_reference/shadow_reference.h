// shadow_reference.h: the soft shadow of an area light, ray-cast on the CPU.
//
// Role: the truth a shadow-map filter is measured against. Holds the scene's
// triangles in world space (a bounding-volume hierarchy over them), casts a camera
// ray through each pixel to the nearest surface, and there takes the fraction of a
// disk light that the surface sees (stratified samples over the disk). Compares a
// rendered light factor with that fraction: error image and figures per region.
// Use: build a Scene from the meshes' world triangles, fill a Camera and an
// AreaLight, call RenderReference (threads, a progress line on long runs), then
// Compare with a grey light-factor picture of the same frame.
// Does NOT: touch a device or read files; the callers load meshes and write PNGs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace shadow_reference {

struct V3 {
    double x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Normalized(V3 v);

struct Triangle {
    V3 a, b, c;
};

// A bounding-volume hierarchy over triangles: nearest hit and any hit on a ray.
class Bvh {
public:
    explicit Bvh(std::vector<Triangle> tris);
    // Nearest t in (tMin, tMax) along origin + t dir, or -1; *which is its triangle.
    double Nearest(V3 origin, V3 dir, double tMin, double tMax, size_t* which) const;
    bool Any(V3 origin, V3 dir, double tMin, double tMax) const;
    const Triangle& operator[](size_t i) const { return tris_[i]; }
    bool Empty() const { return tris_.empty(); }

private:
    struct Node {
        V3 lo, hi;
        size_t begin = 0, end = 0;  // leaf: triangles order_[begin, end)
        int left = -1, right = -1;
    };
    int Build(size_t begin, size_t end);
    template <typename F>
    void Walk(V3 o, V3 d, double tMin, double tMax, F hit) const;

    std::vector<Triangle> tris_;
    std::vector<size_t> order_;
    std::vector<Node> nodes_;
};

// Ray t of a hit on the triangle, or a negative number (both sides).
double Intersect(const Triangle& t, V3 origin, V3 dir);

// A row-vector 4x4 matrix (p x M), as the program's matrices are stored.
struct Matrix {
    double m[4][4] = {};
};
Matrix Inverse(const Matrix& a);

// The camera: world x view x projection of the frame, and the picture's size.
// Pixel (px, py) looks through clip position (2 px / W - 1, 1 - 2 py / H): pixel
// centres on whole coordinates.
struct Camera {
    Matrix viewProjection;
    int width = 640, height = 480;
};

// A disk of `radius` world units centred on the light, facing along `forward`.
struct AreaLight {
    V3 position{6, 6, 0};
    V3 forward = Normalized({-6, -6, 0});
    double radius = 0;
};

// What the scene holds: the meshes in world space, each its own hierarchy.
struct Scene {
    std::vector<Bvh> meshes;
    // Whether anything lies on the segment from p to q, beyond `clearance` of p.
    bool Occluded(V3 p, V3 q, double clearance) const;
    // Distance from p to the nearest thing on the way to q, or -1.
    double NearestBlocker(V3 p, V3 q, double clearance) const;
    // Nearest surface along the ray: its point and its normal facing the ray's origin.
    bool Hit(V3 origin, V3 dir, V3* pPoint, V3* pNormal) const;
};

// Per pixel: the fraction of the light seen (-1 where nothing is measured: the sky,
// surfaces turned away from the light), and the distance to the nearest blocker
// (-1 when none).
struct Reference {
    int width = 0, height = 0;
    std::vector<float> light;
    std::vector<float> blocker;
};

struct ReferenceOptions {
    int strata = 32;      // strata x strata samples over the light where the first 4x4 disagree
    int threads = 0;      // 0: one a core
    bool progress = false;  // a progress line on standard error
    // Below this cosine between the surface and the direction to the light's centre
    // the light factor hardly shows in the picture (it scales the diffuse term): not
    // measured.
    double minFacing = 0.1;
};

// The fraction of the light that point p sees, from strata x strata samples.
double LightSeen(const Scene& scene, const AreaLight& light, V3 p, int strata);

Reference RenderReference(const Scene& scene, const Camera& camera, const AreaLight& light,
                          const ReferenceOptions& options);

// Errors of a light-factor picture (RGBA8, grey, the camera's size) against the
// reference, in levels of 255, for one region.
struct RegionFigures {
    size_t pixels = 0;
    double meanAbs = 0;   // mean absolute error
    double p95 = 0;       // 95th percentile of the absolute error
    double over8 = 0;     // share of pixels more than 8 levels off
};
enum Region { REGION_LIT, REGION_PENUMBRA, REGION_UMBRA, REGION_CONTACT, REGION_ALL, REGION_COUNT };
const char* RegionName(int region);

// A pixel is near a contact when a blocker stands within this distance of it.
constexpr double kContactDistance = 0.5;

struct Comparison {
    RegionFigures regions[REGION_COUNT];
    std::vector<uint8_t> errorImage;  // RGBA8: red where the picture is too dark, green too light
};
Comparison Compare(const Reference& reference, const std::vector<uint8_t>& picture);

// The reference as a grey RGBA8 picture (unmeasured pixels dark blue).
std::vector<uint8_t> ReferenceImage(const Reference& reference);
// Three pictures of one size side by side, each halved.
std::vector<uint8_t> SideBySide(const std::vector<const std::vector<uint8_t>*>& pictures, int width, int height,
                                int* pWidth, int* pHeight);
// The figures as a table, one line per region.
std::string FiguresText(const Comparison& comparison);

// The disk light whose penumbra a fixed filter of `texels` shadow-map texels matches:
// from the teapot's centre at its start (light depth 4 sqrt 2) onto the ground behind
// it (6 sqrt 2), by similar triangles (docs/soft-shadow-truth.md).
double LightRadiusForFilterRadius(double texels);

}  // namespace shadow_reference
