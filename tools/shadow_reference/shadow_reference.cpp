// The area light's soft shadow, ray-cast (see shadow_reference.h).
#include "tools/shadow_reference/shadow_reference.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace shadow_reference {

// Casts rays at triangle meshes to find what share of a disk light each pixel's surface point
// sees, then measures pictures against that. RenderReference shares rows among threads; ShadePixel
// turns a pixel into a ray, Scene finds the surface point, and SeenFraction sends shadow rays from
// it to points on LightFrame's disk. These queries end in Bvh::Walk, over a hierarchy built in the
// constructor and only read afterwards, so threads need no locks. A value of -1 means no hit, no
// blocker or no reference, and Compare leaves pixels without a reference out of its figures.
V3 Normalized(V3 v) {
    const double l = std::sqrt(Dot(v, v));
    return l > 0 ? v * (1 / l) : v;
}

namespace {
double Axis(V3 v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
}  // namespace

// Moller-Trumbore, both sides.
double Intersect(const Triangle& t, V3 origin, V3 dir) {
    // The result is t in origin + t * dir, so it counts in lengths of dir. A hit behind the origin
    // also comes out negative, and callers must filter by their own range.
    const V3 e1 = t.b - t.a, e2 = t.c - t.a;
    const V3 p = Cross(dir, e2);
    const double det = Dot(e1, p);
    // A determinant near zero means that the ray runs parallel to the triangle or the triangle has
    // no area; dividing by it would give meaningless u and v.
    if (std::fabs(det) < 1e-14) return -1;
    const V3 s = origin - t.a;
    const double u = Dot(s, p) / det;
    if (u < 0 || u > 1) return -1;
    const V3 q = Cross(s, e1);
    const double v = Dot(dir, q) / det;
    // With u and v both non-negative, u + v <= 1 keeps the point inside the third edge. Points
    // exactly on an edge count as hits, so a ray does not slip between neighbours there.
    if (v < 0 || u + v > 1) return -1;
    return Dot(e2, q) / det;
}

// ---- the hierarchy ----------------------------------------------------------------------
Bvh::Bvh(std::vector<Triangle> tris) : tris_(std::move(tris)) {
    // Build shuffles these indices and leaves the triangles in place, so the numbers handed to
    // callers still match the input order.
    order_.resize(tris_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    if (!tris_.empty()) Build(0, order_.size());
}

double Bvh::Nearest(V3 origin, V3 dir, double tMin, double tMax, size_t* which) const {
    double best = -1;
    Walk(origin, dir, tMin, tMax, [&](size_t tri, double t) {
        // Boxes are not visited in order of distance, so the first hit need not be the nearest.
        // Returning false keeps the walk going through every box the ray crosses. `which` is
        // written only on a hit.
        if (best < 0 || t < best) {
            best = t;
            if (which) *which = tri;
        }
        return false;
    });
    return best;
}

bool Bvh::Any(V3 origin, V3 dir, double tMin, double tMax) const {
    bool hit = false;
    // The assignment is also the return value: true stops Walk at the first hit, which is enough
    // for a shadow ray.
    Walk(origin, dir, tMin, tMax, [&](size_t, double) { return hit = true; });
    return hit;
}

int Bvh::Build(size_t begin, size_t end) {
    Node n;
    // Starting from a real vertex avoids an artificial infinite box; the range must therefore not
    // be empty.
    n.lo = n.hi = tris_[order_[begin]].a;
    for (size_t i = begin; i < end; ++i)
        for (const V3& p : {tris_[order_[i]].a, tris_[order_[i]].b, tris_[order_[i]].c}) {
            n.lo = {std::min(n.lo.x, p.x), std::min(n.lo.y, p.y), std::min(n.lo.z, p.z)};
            n.hi = {std::max(n.hi.x, p.x), std::max(n.hi.y, p.y), std::max(n.hi.z, p.z)};
        }
    // The node is stored before its children, which puts the root at index 0, where Walk starts.
    // It is reached by index from here on because the recursive calls grow nodes_ and may move it.
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back(n);
    // Four triangles or fewer form a leaf. Walk tells leaves by a negative left, so that field is
    // not touched here.
    if (end - begin <= 4) {
        nodes_[index].begin = begin;
        nodes_[index].end = end;
        return index;
    }
    const V3 size = n.hi - n.lo;
    // The split goes along the box's longest side. On ties the later axis wins: a cube is split
    // along z.
    const int axis = size.x > size.y && size.x > size.z ? 0 : size.y > size.z ? 1 : 2;
    // Splitting by count rather than by position leaves neither half empty, even when all
    // centroids coincide: 5 triangles give 2 and 3. The depth thus grows only with the logarithm
    // of the count.
    const size_t mid = (begin + end) / 2;
    std::nth_element(order_.begin() + long(begin), order_.begin() + long(mid), order_.begin() + long(end),
                     [&](size_t a, size_t b) {
                         const Triangle &ta = tris_[a], &tb = tris_[b];
                         // The sum of the corners is three times the centroid, which sorts the
                         // same without a division.
                         return Axis(ta.a + ta.b + ta.c, axis) < Axis(tb.a + tb.b + tb.c, axis);
                     });
    const int left = Build(begin, mid);
    const int right = Build(mid, end);
    nodes_[index].left = left;
    nodes_[index].right = right;
    return index;
}

namespace {

// Narrows [tMin, tMax] to the stretch where the ray is inside the box on all three axes. For a box
// from 1 to 3 on x, an origin at 0 and a direction of 2, that axis allows t from 0.5 to 1.5.
template <typename Node>
bool Slab(const Node& n, V3 o, V3 d, double tMin, double tMax) {
    for (int a = 0; a < 3; ++a) {
        const double oa = Axis(o, a), da = Axis(d, a), lo = Axis(n.lo, a), hi = Axis(n.hi, a);
        // A ray parallel to this pair of planes never crosses them, so it either lies between them
        // throughout or misses the box; dividing would give infinities or NaN.
        if (std::fabs(da) < 1e-15) {
            if (oa < lo || oa > hi) return false;
            continue;
        }
        double t0 = (lo - oa) / da, t1 = (hi - oa) / da;
        // A negative direction meets the high plane first.
        if (t0 > t1) std::swap(t0, t1);
        tMin = std::max(tMin, t0);
        tMax = std::min(tMax, t1);
        if (tMin > tMax) return false;
    }
    return true;
}

}  // namespace

// Calls hit(triangle, t) for hits in (tMin, tMax) until it returns true.
template <typename F>
void Bvh::Walk(V3 o, V3 d, double tMin, double tMax, F hit) const {
    if (nodes_.empty()) return;
    // Each step pops one node and pushes at most two, so the stack holds at most one entry more
    // than the tree's depth, and median splits keep that far below 64.
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& n = nodes_[size_t(stack[--top])];
        if (!Slab(n, o, d, tMin, tMax)) continue;
        if (n.left < 0) {
            for (size_t i = n.begin; i < n.end; ++i) {
                const double t = Intersect(tris_[order_[i]], o, d);
                // tMin must not be negative, or Intersect's -1 for a miss could pass as a hit.
                if (t > tMin && t < tMax && hit(order_[i], t)) return;
            }
            continue;
        }
        stack[top++] = n.left;
        stack[top++] = n.right;
    }
}

// ---- matrices ---------------------------------------------------------------------------
Matrix Inverse(const Matrix& a) {
    // Gauss-Jordan with partial pivoting on [a | I].
    double w[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) w[r][c] = c < 4 ? a.m[r][c] : (c - 4 == r ? 1 : 0);
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        // Taking the largest remaining entry of the column avoids dividing by a small number and
        // lets a zero on the diagonal be swapped away.
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(w[r][c]) > std::fabs(w[pivot][c])) pivot = r;
        for (int k = 0; k < 8; ++k) std::swap(w[c][k], w[pivot][k]);
        const double d = w[c][c];
        // No usable pivot is left, so the matrix is singular and a default Matrix is returned
        // instead of an inverse.
        if (d == 0) return Matrix{};
        for (int k = 0; k < 8; ++k) w[c][k] /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const double f = w[r][c];
                for (int k = 0; k < 8; ++k) w[r][k] -= f * w[c][k];
            }
    }
    Matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[r][c] = w[r][c + 4];
    return out;
}

namespace {

// (x, y, z, 1) x M, divided by w.
V3 Project(const Matrix& m, double x, double y, double z) {
    double o[4];
    for (int c = 0; c < 4; ++c) o[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
    return V3{o[0], o[1], o[2]} * (1 / o[3]);
}

}  // namespace

// ---- the scene --------------------------------------------------------------------------
bool Scene::Occluded(V3 p, V3 q, double clearance) const {
    const V3 d = q - p;
    // `d` is not normalised, so t runs from 0 at p to 1 at q and the clearance must be converted
    // to that scale. With q 10 units away, 0.001 becomes t = 0.0001. The upper limit of 1 ignores
    // anything beyond the light.
    const double tMin = clearance / std::sqrt(Dot(d, d));
    for (const Bvh& mesh : meshes)
        if (mesh.Any(p, d, tMin, 1)) return true;
    return false;
}

double Scene::NearestBlocker(V3 p, V3 q, double clearance) const {
    const V3 d = q - p;
    const double length = std::sqrt(Dot(d, d));
    double best = -1;
    for (const Bvh& mesh : meshes) {
        const double t = mesh.Nearest(p, d, clearance / length, 1, nullptr);
        // All meshes share the same p and d, so their t values can be compared directly.
        if (t >= 0 && (best < 0 || t < best)) best = t;
    }
    // Converts t back to a world distance, measured from p.
    return best < 0 ? -1 : best * length;
}

bool Scene::Hit(V3 origin, V3 dir, V3* pPoint, V3* pNormal) const {
    double best = -1;
    const Triangle* tri = nullptr;
    for (const Bvh& mesh : meshes) {
        size_t which = 0;
        const double t = mesh.Nearest(origin, dir, 0, 1e30, &which);
        if (t >= 0 && (best < 0 || t < best)) {
            best = t;
            tri = &mesh[which];
        }
    }
    if (!tri) return false;
    *pPoint = origin + dir * best;
    V3 n = Normalized(Cross(tri->b - tri->a, tri->c - tri->a));
    // Triangles are hit from both sides, so the winding cannot tell which way is out. The normal
    // is turned towards the ray's origin, which makes the facing test in ShadePixel apply to the
    // side the camera sees.
    if (Dot(n, dir) > 0) n = n * -1;
    *pNormal = n;
    return true;
}

// ---- the reference ----------------------------------------------------------------------
namespace {

// A point of the unit disk for a point of the unit square, keeping strata apart
// (Shirley's concentric mapping).
void ConcentricDisk(double u, double v, double* px, double* py) {
    const double a = 2 * u - 1, b = 2 * v - 1;
    // The centre of the square would give 0 / 0 below.
    if (a == 0 && b == 0) {
        *px = *py = 0;
        return;
    }
    double r, phi;
    // The larger coordinate becomes the radius, so squares around the centre map to circles. It
    // may be negative, which covers the opposite wedge without another case: u = 0, v = 0.5 gives
    // r = -1 and phi = 0, the point (-1, 0).
    if (std::fabs(a) > std::fabs(b)) {
        r = a;
        phi = 0.78539816339744831 * (b / a);
    } else {
        r = b;
        phi = 1.5707963267948966 - 0.78539816339744831 * (a / b);
    }
    *px = r * std::cos(phi);
    *py = r * std::sin(phi);
}

// A small deterministic hash for the jitter of a pixel's strata.
double Jitter(uint32_t pixel, uint32_t sample, uint32_t axis) {
    // The result depends on nothing but the arguments, so an image is the same whichever thread
    // renders a row.
    uint32_t h = pixel * 0x9E3779B1u ^ sample * 0x85EBCA77u ^ axis * 0xC2B2AE3Du;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    // The half keeps the result strictly between 0 and 1, so a jittered sample stays inside its
    // own stratum.
    return (h + 0.5) / 4294967296.0;
}

// Spans the light's disk with two unit vectors perpendicular to its direction; Point takes
// unit-disk coordinates and scales them by the radius.
struct LightFrame {
    V3 centre, right, up;
    double radius;
    explicit LightFrame(const AreaLight& l) : centre(l.position), radius(l.radius) {
        const V3 f = Normalized(l.forward);
        // A helper nearly parallel to the direction would make the cross product vanish, so a
        // light pointing almost straight up or down uses x instead of y.
        const V3 helper = std::fabs(f.y) < 0.9 ? V3{0, 1, 0} : V3{1, 0, 0};
        right = Normalized(Cross(helper, f));
        up = Cross(f, right);
    }
    V3 Point(double dx, double dy) const { return centre + right * (dx * radius) + up * (dy * radius); }
};

// Rays start this far along themselves from the surface they leave.
constexpr double kClearance = 1e-3;

// Lit samples of an n x n stratification of the light, jittered per pixel.
int LitSamples(const Scene& scene, const LightFrame& light, V3 p, int n, uint32_t pixel, int* pCount) {
    int lit = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // A separate number for each stratum gives each its own jitter.
            const uint32_t s = uint32_t(j * n + i);
            double dx, dy;
            ConcentricDisk((i + Jitter(pixel, s, 0)) / n, (j + Jitter(pixel, s, 1)) / n, &dx, &dy);
            lit += !scene.Occluded(p, light.Point(dx, dy), kClearance);
        }
    *pCount += n * n;
    return lit;
}

double SeenFraction(const Scene& scene, const LightFrame& light, V3 p, int strata, uint32_t seed) {
    // A coarse look first: where 4x4 strata agree the finer count would too, but for
    // features thinner than their spacing.
    int count = 0;
    int lit = LitSamples(scene, light, p, 4, seed, &count);
    // A mixed result means penumbra and is recounted: 6 lit of 16 is discarded, and 16 strata a
    // side would then cast 256 rays. With 0 or 16 lit, the answer is exactly 0 or 1.
    if (lit != 0 && lit != count) {
        // LitSamples adds to the count, so the coarse samples must be cleared out first. The
        // altered seed gives the finer pass its own jitter.
        count = 0;
        lit = LitSamples(scene, light, p, strata, seed ^ 0x5bd1e995u, &count);
    }
    return double(lit) / count;
}

void ShadePixel(const Scene& scene, const Camera& camera, const Matrix& inverse, const LightFrame& light,
                const ReferenceOptions& options, int px, int py, float* pLight, float* pBlocker) {
    *pLight = -1;
    *pBlocker = -1;
    // Direct3D 9 puts pixel centres at whole coordinates, so no half is added. In a 640-wide
    // image, pixel 320 lands on x = 0; y is flipped because rows run downwards.
    const double x = 2.0 * px / camera.width - 1, y = 1 - 2.0 * py / camera.height;
    const V3 nearPoint = Project(inverse, x, y, 0), farPoint = Project(inverse, x, y, 1);
    V3 p, n;
    if (!scene.Hit(nearPoint, farPoint - nearPoint, &p, &n)) return;
    const V3 toLight = Normalized(light.centre - p);
    // Surfaces turned away from the light, or nearly edge-on to it, keep -1 and stay out of the
    // comparison. minFacing is the cosine of the limiting angle.
    if (Dot(n, toLight) < options.minFacing) return;
    const uint32_t pixel = uint32_t(py * camera.width + px);
    double blocker = scene.NearestBlocker(p, light.centre, kClearance);
    // A light without extent has no penumbra: the single ray to its centre decides between 0 and
    // 1.
    if (light.radius <= 0) {
        *pLight = blocker < 0 ? 1.0f : 0.0f;
        *pBlocker = float(blocker);
        return;
    }
    const double seen = SeenFraction(scene, light, p, options.strata, pixel);
    if (blocker < 0 && seen < 1) {
        // The centre is seen but an edge of the light is not: the blocker is off-centre.
        for (const V3 edge : {light.Point(1, 0), light.Point(-1, 0), light.Point(0, 1), light.Point(0, -1)}) {
            // The nearest of the four rim blockers is kept. If none of these rays is blocked, the
            // distance stays -1 although the pixel is partly shaded.
            const double d = scene.NearestBlocker(p, edge, kClearance);
            if (d >= 0 && (blocker < 0 || d < blocker)) blocker = d;
        }
    }
    *pLight = float(seen);
    *pBlocker = float(blocker);
}

}  // namespace

double LightSeen(const Scene& scene, const AreaLight& light, V3 p, int strata) {
    const LightFrame frame(light);
    if (light.radius <= 0) return scene.Occluded(p, frame.centre, kClearance) ? 0 : 1;
    // The fixed seed makes repeated calls for the same point agree.
    return SeenFraction(scene, frame, p, strata, 1);
}

Reference RenderReference(const Scene& scene, const Camera& camera, const AreaLight& areaLight,
                          const ReferenceOptions& options) {
    Reference out;
    out.width = camera.width;
    out.height = camera.height;
    const size_t pixels = size_t(camera.width) * camera.height;
    // Both arrays get their full size before the threads start, so each thread writes to elements
    // of its own and nothing is reallocated.
    out.light.assign(pixels, -1);
    out.blocker.assign(pixels, -1);
    const Matrix inverse = Inverse(camera.viewProjection);
    const LightFrame light(areaLight);
    unsigned threads = options.threads > 0 ? unsigned(options.threads) : std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown.
    threads = std::max(1u, threads);

    std::atomic<int> nextRow{0}, rowsDone{0};
    auto work = [&] {
        // The atomic increment hands each row to exactly one thread. Taking rows one at a time
        // evens out the load, as rows in penumbra cost far more rays than empty ones.
        for (int py; (py = nextRow++) < camera.height;) {
            for (int px = 0; px < camera.width; ++px) {
                const size_t i = size_t(py) * camera.width + px;
                ShadePixel(scene, camera, inverse, light, options, px, py, &out.light[i], &out.blocker[i]);
            }
            ++rowsDone;
        }
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread works too: 8 threads means 7 here.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    if (options.progress) {
        // The progress line comes from its own thread so that rows go on meanwhile.
        pool.emplace_back([&] {
            using namespace std::chrono;
            const auto start = steady_clock::now();
            // Ends once every row is counted, so the join below can wait up to one sleep longer
            // than the rendering itself.
            while (rowsDone < camera.height) {
                std::this_thread::sleep_for(milliseconds(250));
                const double seconds = duration<double>(steady_clock::now() - start).count();
                if (seconds > 1)
                    std::fprintf(stderr, "\rreference: %3d%% of %d rows, %.0f s", 100 * rowsDone / camera.height,
                                 camera.height, seconds);
            }
            std::fprintf(stderr, "\rreference: done in %.1f s            \n",
                         duration<double>(steady_clock::now() - start).count());
        });
    }
    work();
    // The workers hold references to this function's locals, so they must finish before it
    // returns.
    for (std::thread& t : pool) t.join();
    return out;
}

// ---- comparing --------------------------------------------------------------------------
const char* RegionName(int region) {
    switch (region) {
        case REGION_LIT: return "lit";
        case REGION_PENUMBRA: return "penumbra";
        case REGION_UMBRA: return "umbra";
        case REGION_CONTACT: return "contact";
        case REGION_ALL: return "all";
    }
    return "?";
}

namespace {

// Takes its own copy because nth_element reorders it. An empty region keeps the default figures
// and avoids dividing by zero.
RegionFigures Figures(std::vector<int> errors) {
    RegionFigures f;
    f.pixels = errors.size();
    if (errors.empty()) return f;
    double sum = 0;
    size_t over = 0;
    for (const int e : errors) {
        sum += e;
        over += e > 8;
    }
    f.meanAbs = sum / double(errors.size());
    f.over8 = double(over) / double(errors.size());
    // The 95th percentile by rank: for 50 errors, 47.5 rounds up to 48, which is index 47. A
    // single error gives index 0.
    const size_t k = std::min(errors.size() - 1, size_t(std::ceil(0.95 * double(errors.size()))) - 1);
    std::nth_element(errors.begin(), errors.begin() + long(k), errors.end());
    f.p95 = errors[k];
    return f;
}

void SetPixel(std::vector<uint8_t>& image, size_t i, uint8_t r, uint8_t g, uint8_t b) {
    image[4 * i] = r;
    image[4 * i + 1] = g;
    image[4 * i + 2] = b;
    image[4 * i + 3] = 255;
}

}  // namespace

Comparison Compare(const Reference& reference, const std::vector<uint8_t>& picture) {
    Comparison out;
    const size_t pixels = size_t(reference.width) * reference.height;
    out.errorImage.assign(4 * pixels, 0);
    // A picture of another size cannot be matched pixel by pixel, so the result has default
    // figures and an all-zero image.
    if (picture.size() != 4 * pixels) return out;
    std::vector<int> errors[REGION_COUNT];
    for (size_t i = 0; i < pixels; ++i) {
        const float truth = reference.light[i];
        if (truth < 0) {
            SetPixel(out.errorImage, i, 0, 0, 60);
            continue;
        }
        // The reference is rounded to 8 bits first so that both sides have the same precision;
        // 0.999 becomes 255 and counts as lit.
        const int expected = int(std::lround(truth * 255.0));
        // The picture is grey, so one channel is enough.
        const int got = picture[4 * i + 1];
        const int e = std::abs(got - expected);
        const int region = expected >= 255 ? REGION_LIT : expected <= 0 ? REGION_UMBRA : REGION_PENUMBRA;
        errors[region].push_back(e);
        errors[REGION_ALL].push_back(e);
        // Contact overlaps the other regions: such a pixel has already been counted as penumbra or
        // umbra and in the total.
        if (expected < 255 && reference.blocker[i] >= 0 && reference.blocker[i] < kContactDistance)
            errors[REGION_CONTACT].push_back(e);
        // Four times the error, so that a few levels show; grey where it is small.
        const uint8_t shown = uint8_t(std::min(255, 4 * e));
        // Red means the picture is darker than the reference and green that it is lighter. With
        // 128 expected and 120 drawn, the error of 8 shows as red 32.
        if (e <= 2)
            SetPixel(out.errorImage, i, 40, 40, 40);
        else if (got < expected)
            SetPixel(out.errorImage, i, shown, 0, 0);
        else
            SetPixel(out.errorImage, i, 0, shown, 0);
    }
    for (int r = 0; r < REGION_COUNT; ++r) out.regions[r] = Figures(std::move(errors[r]));
    return out;
}

std::vector<uint8_t> ReferenceImage(const Reference& reference) {
    std::vector<uint8_t> image(4 * reference.light.size());
    for (size_t i = 0; i < reference.light.size(); ++i) {
        const float v = reference.light[i];
        if (v < 0) {
            // The same dark blue as in Compare marks pixels without a reference.
            SetPixel(image, i, 0, 0, 60);
        } else {
            const uint8_t g = uint8_t(std::lround(v * 255.0));
            SetPixel(image, i, g, g, g);
        }
    }
    return image;
}

std::vector<uint8_t> SideBySide(const std::vector<const std::vector<uint8_t>*>& pictures, int width, int height,
                                int* pWidth, int* pHeight) {
    // Each picture is halved, and an odd last row or column is dropped. Three pictures of 640x480
    // give 3 * 320 + 2 * 4 = 968 by 240.
    const int w = width / 2, h = height / 2, gap = 4;
    const int count = int(pictures.size());
    *pWidth = count * w + (count - 1) * gap;
    *pHeight = h;
    // The white fill remains visible as the gaps. Every picture must be RGBA8 at the given width
    // and height, since these are used to index it.
    std::vector<uint8_t> out(4 * size_t(*pWidth) * h, 255);
    for (int k = 0; k < count; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    // A 2x2 box average.
                    int sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += (*pictures[k])[4 * (size_t(2 * y + dy) * width + 2 * x + dx) + c];
                    // Adding 2 rounds to nearest, and the largest sum, 1020, still gives 255.
                    out[4 * (size_t(y) * *pWidth + k * (w + gap) + x) + c] = uint8_t((sum + 2) / 4);
                }
    return out;
}

std::string FiguresText(const Comparison& comparison) {
    std::string text = "region      pixels   mean |error|   95th percentile   over 8 levels\n";
    for (int r = 0; r < REGION_COUNT; ++r) {
        const RegionFigures& f = comparison.regions[r];
        char line[160];
        // over8 is a fraction and is printed as a percentage.
        std::snprintf(line, sizeof line, "%-9s %8zu   %12.2f   %15.0f   %12.2f%%\n", RegionName(r), f.pixels, f.meanAbs,
                      f.p95, 100 * f.over8);
        text += line;
    }
    return text;
}

double LightRadiusForFilterRadius(double texels) {
    // A disk light of radius R at the light's centre and a blocker edge at light depth
    // zb cast on a receiver at depth zr a penumbra of half-width R (zr - zb) / zb; one
    // texel at depth zr spans 2 zr / 1024 (a 90 degree frustum). Equal to `texels`:
    const double zb = 4 * std::sqrt(2.0), zr = 6 * std::sqrt(2.0);
    // Solved for R, the equality gives this product. For 5 texels it is 5 * 2 / 1024 * 48 / 2.828,
    // about 0.166; 0 texels give radius 0, which ShadePixel treats as a point light.
    return texels * (2.0 / 1024.0) * zb * zr / (zr - zb);
}

}  // namespace shadow_reference
