// Level builder: the adding operations and the small field encoders.
#include "conv/mapbuild.h"

#include "conv/py.h"

namespace conv::mapbuild {

void Builder::obj(int64_t index, double x, double y, int64_t flags) {
    Obj o;
    o.type = 1;
    o.index = index;
    o.x = x;
    o.y = y;
    o.flags = flags;
    objects.push_back(o);
}

// The four world coordinates become integers in steps of 1/1024, so 1.5 is stored as 1536; the
// other fields of f stay as the caller set them.
void Builder::feature(Feature f, double x1, double y1, double x2, double y2) {
    f.x1 = conv::py::round_i64(x1 * 1024.0);
    f.y1 = conv::py::round_i64(y1 * 1024.0);
    f.x2 = conv::py::round_i64(x2 * 1024.0);
    f.y2 = conv::py::round_i64(y2 * 1024.0);
    features.push_back(std::move(f));
    // A grid built before this push would not hold the new feature.
    feature_grid.reset();
}

void Builder::platform(size_t source, const PlatformSpec& spec) {
    Platform p;
    p.source = source;
    p.type = spec.type;
    p.speed = spec.speed;
    p.delay = spec.delay;
    p.min_height = spec.min_height;
    p.max_height = spec.max_height;
    p.flags = spec.flags;
    p.tag = spec.tag;
    platforms.push_back(p);
}

// The result is exactly width bytes and ends in at least one NUL: "ABCDE" at width 4 gives "ABC"
// and a NUL.
Result<Bytes> macstr(std::string_view text, size_t width) {
    Bytes b = TRY(conv::py::mac_roman(text));
    // Must come before width - 1, which would wrap around for zero.
    if (width == 0) {
        return Bytes{};
    }
    if (b.size() > width - 1) {
        b.resize(width - 1);
    }
    b.resize(width, '\0');
    return b;
}

} // namespace conv::mapbuild
