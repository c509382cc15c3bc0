// shadow_truth: a frame's soft shadow against the truth.
//
// Renders one frame of the program off-screen with the effect built as its light
// factor alone (LIGHT_FACTOR_ONLY), ray-casts the same frame's true soft shadow of a
// disk light on the CPU, and writes the three pictures (reference, filter, error)
// and the figures: mean absolute error, 95th percentile and share of pixels more
// than 8 levels off, for the lit, penumbra and umbra regions and near contacts.
// With -shot:FILE it measures that picture (a light-factor screenshot of the same
// frame, 640x480 unless -width/-height say otherwise) instead of rendering one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "tools/shadow_reference/frame_capture.h"

namespace sr = shadow_reference;

namespace {

// The initial values are the defaults for options left off the command line. kUsage repeats most
// of them as text, so a change here needs the same change there.
struct Options {
    double time = 2.6;
    float radius = 5;
    // Parse accepts only 0 to 10 for this, so a negative value can only mean that the option was
    // not given, and an explicit 0 stays distinct from it.
    double lightRadius = -1;  // -1: from the radius
    std::string effect = "main.fx";
    std::string shot;
    std::string out = ".";
    bool setView = false;
    sr::V3 eye{0, 5, -10}, at{0, 0, 0};
    int width = 640, height = 480;
    sr::ReferenceOptions reference;
};

const char kUsage[] =
    "usage: shadow_truth [-time:T] [-radius:R] [-effect:FILE] [-lightradius:W] [-shot:FILE] [-out:DIR]\n"
    "                    [-eye:X,Y,Z] [-at:X,Y,Z] [-width:N] [-height:N] [-strata:N] [-threads:N]\n"
    "  -time:T         the teapot's time in seconds (2.6)\n"
    "  -radius:R       the slider's filter radius in shadow-map texels (5)\n"
    "  -effect:FILE    the effect file, found as the program finds its media (main.fx)\n"
    "  -lightradius:W  the disk light's radius in world units (default: the one radius R matches)\n"
    "  -eye:X,Y,Z      the camera's position ((0,5,-10), the program's start view)\n"
    "  -at:X,Y,Z       the point the camera looks at ((0,0,0))\n"
    "  -shot:FILE      measure this light-factor PNG instead of rendering one\n"
    "  -out:DIR        where reference.png, filter.png, error.png and side_by_side.png go (.)\n"
    "  -strata:N       N x N samples of the light in a penumbra (32)\n"
    "  -threads:N      threads for the ray-cast (one a core)\n";

// Accepts text only if strtod consumes all of it and the value lies in [lo, hi]; "5x" and "" both
// fail. On failure *pValue keeps its old value.
bool ReadNumber(const char* text, double lo, double hi, double* pValue) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The range test is written as a negated "inside" so that NaN, which strtod can parse and
    // which fails every comparison, is rejected too.
    if (end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
    *pValue = v;
    return true;
}

// "x,y,z" as a point.
bool ReadPoint(const std::string& text, shadow_reference::V3* pPoint) {
    double v[3];
    size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        const size_t comma = text.find(',', start);
        // A comma must follow the first two numbers and must not follow the third. "1,2" fails at
        // k = 1, where no comma is found, and "1,2,3,4" fails at k = 2, where one is.
        if ((k < 2) != (comma != std::string::npos)) return false;
        // For the last number comma is npos, so the count is huge and substr stops at the end of
        // the text.
        if (!ReadNumber(text.substr(start, comma - start).c_str(), -1e4, 1e4, &v[k])) return false;
        start = comma + 1;
    }
    *pPoint = {v[0], v[1], v[2]};
    return true;
}

// Stops at the first bad option, leaving *o partly filled, so the caller must not use it after
// false. A repeated option overrides the earlier one.
bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t colon = arg.find(':');
        // Splits at the first colon only, so a value may hold colons itself: "-out:C:/x" gives
        // "-out" and "C:/x".
        const std::string name = arg.substr(0, colon), value = colon == std::string::npos ? "" : arg.substr(colon + 1);
        double v = 0;
        bool ok = !value.empty();
        if (name == "-time") {
            ok = ok && ReadNumber(value.c_str(), -1e6, 1e6, &o->time);
        } else if (name == "-radius") {
            // The comma operator makes the assignment run even when the number was refused; v is
            // then still 0, and the check of ok below ends the parse.
            ok = ok && ReadNumber(value.c_str(), 0, 10, &v), o->radius = float(v);
        } else if (name == "-lightradius") {
            ok = ok && ReadNumber(value.c_str(), 0, 10, &o->lightRadius);
        } else if (name == "-eye" || name == "-at") {
            ok = ok && ReadPoint(value, name == "-eye" ? &o->eye : &o->at);
            // Either option alone sets this; the point that was not given keeps its default.
            o->setView = true;
        } else if (name == "-effect") {
            o->effect = value;
        } else if (name == "-shot") {
            o->shot = value;
        } else if (name == "-out") {
            o->out = value;
        } else if (name == "-width" || name == "-height") {
            // The value is truncated to int, so 641.9 becomes 641 and is then refused by the
            // evenness check after the loop.
            ok = ok && ReadNumber(value.c_str(), 16, 8192, &v);
            (name == "-width" ? o->width : o->height) = int(v);
        } else if (name == "-strata") {
            ok = ok && ReadNumber(value.c_str(), 4, 64, &v), o->reference.strata = int(v);
        } else if (name == "-threads") {
            ok = ok && ReadNumber(value.c_str(), 1, 256, &v), o->reference.threads = int(v);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "shadow_truth: bad option \"%s\"\n%s", arg.c_str(), kUsage);
            return false;
        }
    }
    // SideBySide halves each picture, which needs even sizes. The check waits until all options
    // are read, so their order does not matter.
    if (o->width % 2 || o->height % 2) {
        std::fprintf(stderr, "shadow_truth: the picture's width and height must be even\n");
        return false;
    }
    return true;
}

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
    if (stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4)) return true;
    std::fprintf(stderr, "shadow_truth: could not write %s\n", path.c_str());
    return false;
}

// The pixels are copied and stb's buffer freed before the size is compared, so a mismatch leaks
// nothing, though *pRgba is then already filled.
bool ReadShot(const Options& o, std::vector<uint8_t>* pRgba) {
    int w = 0, h = 0, channels = 0;
    // The last argument forces four bytes per pixel whatever the file holds; channels only
    // receives the file's own count.
    unsigned char* data = stbi_load(o.shot.c_str(), &w, &h, &channels, 4);
    if (!data) {
        std::fprintf(stderr, "shadow_truth: cannot read %s: %s\n", o.shot.c_str(), stbi_failure_reason());
        return false;
    }
    pRgba->assign(data, data + size_t(w) * h * 4);
    stbi_image_free(data);
    if (w == o.width && h == o.height) return true;
    std::fprintf(stderr, "shadow_truth: %s is %dx%d, not %dx%d\n", o.shot.c_str(), w, h, o.width, o.height);
    return false;
}

}  // namespace

// Returns 2 for a bad command line, 1 when the capture, the screenshot or a written picture fails,
// and 0 otherwise.
int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) return 2;
    o.reference.progress = true;

    sr::CaptureRequest request;
    request.time = o.time;
    request.width = o.width;
    request.height = o.height;
    request.setView = o.setView;
    request.eye = o.eye;
    request.at = o.at;
    // With a screenshot no picture is requested, but the capture still runs, because the ray-cast
    // needs its meshes and camera.
    if (o.shot.empty()) request.pictures.push_back({o.effect, o.radius});
    sr::CapturedFrame frame;
    const int code = sr::CaptureFrame(request, &frame);
    if (code != 0 || !frame.error.empty()) {
        std::fprintf(stderr, "shadow_truth: the frame was not captured (exit code %d) %s\n", code, frame.error.c_str());
        return 1;
    }
    std::vector<uint8_t> picture;
    if (!o.shot.empty()) {
        if (!ReadShot(o, &picture)) return 1;
    } else {
        picture = frame.pictures.at(0);
    }

    sr::Scene scene;
    // Moves each triangle list into its hierarchy, so frame.meshes must not be read after this
    // loop; frame.camera is still used below.
    for (auto& mesh : frame.meshes) scene.meshes.emplace_back(std::move(mesh));
    sr::AreaLight light;
    light.radius = o.lightRadius >= 0 ? o.lightRadius : sr::LightRadiusForFilterRadius(o.radius);
    const sr::Reference reference = sr::RenderReference(scene, frame.camera, light, o.reference);
    const sr::Comparison comparison = sr::Compare(reference, picture);

    const std::vector<uint8_t> referenceImage = sr::ReferenceImage(reference);
    int sideWidth = 0, sideHeight = 0;
    const std::vector<uint8_t> side =
        sr::SideBySide({&referenceImage, &picture, &comparison.errorImage}, o.width, o.height, &sideWidth, &sideHeight);
    // The chain stops at the first picture that fails to write. The figures are printed even then,
    // and only the exit code tells of the failure.
    const bool written = WritePng(o.out + "/reference.png", referenceImage, o.width, o.height) &&
                         WritePng(o.out + "/filter.png", picture, o.width, o.height) &&
                         WritePng(o.out + "/error.png", comparison.errorImage, o.width, o.height) &&
                         WritePng(o.out + "/side_by_side.png", side, sideWidth, sideHeight);

    // The light's position is literal text that matches AreaLight's default, which main leaves
    // unchanged; the two must change together.
    std::printf("%s at radius %.1f, time %.4f; disk light of radius %.4f at (6, 6, 0)\n",
                o.shot.empty() ? o.effect.c_str() : o.shot.c_str(), double(o.radius), o.time, light.radius);
    std::fputs(sr::FiguresText(comparison).c_str(), stdout);
    return written ? 0 : 1;
}
