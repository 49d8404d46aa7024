// Axis ranges, constraints, fitting and tick placement.
#include "implot_internal.h"

#include <cstdio>

namespace {

double ConstrainFinite(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= DBL_MAX)
        return DBL_MAX;
    if (v <= -DBL_MAX)
        return -DBL_MAX;
    return v;
}

} // namespace

bool ImPlotAxis::SetMin(double v, bool force)
{
    if (!force && IsLockedMin())
        return false;
    v = ConstrainFinite(v);
    if (v < ConstraintRange.Min)
        v = ConstraintRange.Min;
    const double z = Range.Max - v;
    if (z < ConstraintZoom.Min)
        v = Range.Max - ConstraintZoom.Min;
    if (z > ConstraintZoom.Max)
        v = Range.Max - ConstraintZoom.Max;
    if (!(v < Range.Max))
        return false;
    Range.Min = v;
    UpdateTransformCache();
    return true;
}

bool ImPlotAxis::SetMax(double v, bool force)
{
    if (!force && IsLockedMax())
        return false;
    v = ConstrainFinite(v);
    if (v > ConstraintRange.Max)
        v = ConstraintRange.Max;
    const double z = v - Range.Min;
    if (z < ConstraintZoom.Min)
        v = Range.Min + ConstraintZoom.Min;
    if (z > ConstraintZoom.Max)
        v = Range.Min + ConstraintZoom.Max;
    if (!(v > Range.Min))
        return false;
    Range.Max = v;
    UpdateTransformCache();
    return true;
}

void ImPlotAxis::SetRange(double v1, double v2)
{
    Range.Min = ImMin(v1, v2);
    Range.Max = ImMax(v1, v2);
    Constrain();
    UpdateTransformCache();
}

void ImPlotAxis::SetAspect(double units_per_pixel)
{
    const double delta = units_per_pixel * PixelSize();
    if (!(delta > 0))
        return;
    const double mid = Range.Min + Range.Size() * 0.5;
    Range.Min = mid - delta * 0.5;
    Range.Max = mid + delta * 0.5;
    Constrain();
    UpdateTransformCache();
}

void ImPlotAxis::Constrain()
{
    Range.Min = ConstrainFinite(Range.Min);
    Range.Max = ConstrainFinite(Range.Max);
    if (Range.Min < ConstraintRange.Min)
        Range.Min = ConstraintRange.Min;
    if (Range.Max > ConstraintRange.Max)
        Range.Max = ConstraintRange.Max;
    const double z = Range.Size();
    if (z < ConstraintZoom.Min) {
        const double d = (ConstraintZoom.Min - z) * 0.5;
        Range.Min -= d;
        Range.Max += d;
    }
    if (z > ConstraintZoom.Max) {
        const double d = (z - ConstraintZoom.Max) * 0.5;
        Range.Min += d;
        Range.Max -= d;
    }
    if (!(Range.Max > Range.Min)) {
        // A zero or reversed range cannot be drawn; open it around its centre.
        const double mid = Range.Min;
        const double half = ImMax(std::fabs(mid) * 1e-9, 0.5);
        Range.Min = mid - half;
        Range.Max = mid + half;
    }
}

void ImPlotAxis::UpdateTransformCache() { ScaleToPixel = ((double)PixelMax - PixelMin) / Range.Size(); }

void ImPlotAxis::ApplyFit(float padding)
{
    if (!(FitExtents.Min <= FitExtents.Max))
        return; // nothing was fitted
    double lo = FitExtents.Min, hi = FitExtents.Max;
    const double span = hi - lo;
    lo -= span * padding;
    hi += span * padding;
    if (!(hi > lo)) {
        lo -= 0.5;
        hi += 0.5;
    }
    if (!IsLockedMin())
        Range.Min = lo;
    if (!IsLockedMax())
        Range.Max = hi;
    Constrain();
    UpdateTransformCache();
}

namespace ImPlot {

double NiceTickStep(double span, int max_ticks)
{
    if (!(span > 0) || max_ticks < 1)
        return 1;
    const double raw = span / max_ticks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / mag;
    const double nice = r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10;
    return nice * mag;
}

void FormatTickLabel(double value, double step, char* buf, int size)
{
    const double mag = ImMax(std::fabs(value), std::fabs(step));
    if (mag >= 1e7 || step < 1e-6) {
        std::snprintf(buf, (size_t)size, "%.4g", value);
        return;
    }
    int decimals = (int)-std::floor(std::log10(step) + 1e-9);
    decimals = ImClamp(decimals, 0, 10);
    if (std::fabs(value) < step * 1e-6)
        value = 0; // no "-0" at the origin
    std::snprintf(buf, (size_t)size, "%.*f", decimals, value);
}

} // namespace ImPlot

void ImPlotLineDecimator::Begin(std::vector<ImVec2>* verts, std::vector<int>* breaks)
{
    Verts = verts;
    Breaks = breaks;
    Open = false;
    PenDown = false;
    Base = 0;
    FitYMin = INFINITY;
    FitYMax = -INFINITY;
}

void ImPlotLineDecimator::StartColumn(double x, double y, long long key)
{
    const double px = PixX0 + (x - X0) * SX;
    int col;
    if (px < ColFirst)
        col = ColFirst - 1;
    else if (px >= ColLast + 1)
        col = ColLast + 1;
    else
        col = ImClamp((int)std::floor(px), ColFirst, ColLast);
    Col = col;
    Pseudo = col < ColFirst || col > ColLast;
    // Column edges in data units; beyond the visible columns one column reaches to infinity.
    const double a = col < ColFirst ? (SX > 0 ? -INFINITY : INFINITY) : X0 + ((double)col - PixX0) / SX;
    const double b = col > ColLast ? (SX > 0 ? INFINITY : -INFINITY) : X0 + ((double)col + 1 - PixX0) / SX;
    EdgeLo = ImMin(a, b);
    EdgeHi = ImMax(a, b);
    // Rounding must never leave the sample outside its own column, or equal x values would each open one.
    if (!(x >= EdgeLo))
        EdgeLo = x;
    if (!(x < EdgeHi))
        EdgeHi = std::nextafter(x, INFINITY);
    FirstX = LastX = MinX = MaxX = x;
    FirstY = LastY = MinY = MaxY = y;
    FirstKey = LastKey = MinKey = MaxKey = key;
    Open = true;
}

void ImPlotLineDecimator::Emit(double x, double y)
{
    const double px = PixX0 + (x - X0) * SX;
    const double py = PixY0 + (y - Y0) * SY;
    if (!PenDown) {
        PrevPx = px;
        PrevPy = py;
        PenDown = true;
        Drawing = false;
        return;
    }
    // Clip the segment to a band around the visible area, in double precision, so that vertices far away
    // (deep zoom, outliers) never reach float coordinates that would bend the visible part of the segment.
    const double x_lo = ColFirst - 1e5, x_hi = ColLast + 1e5, y_lo = -1e7, y_hi = 1e7;
    const double dx = px - PrevPx, dy = py - PrevPy;
    double t0 = 0, t1 = 1;
    auto clip = [&](double p0, double d, double lo, double hi) {
        if (d == 0) {
            if (p0 < lo || p0 > hi)
                t0 = 2;
            return;
        }
        const double ta = (lo - p0) / d, tb = (hi - p0) / d;
        t0 = ImMax(t0, ImMin(ta, tb));
        t1 = ImMin(t1, ImMax(ta, tb));
    };
    clip(PrevPx, dx, x_lo, x_hi);
    clip(PrevPy, dy, y_lo, y_hi);
    if (t0 > t1) {
        Drawing = false;
    } else {
        if (!Drawing || t0 > 0) {
            Breaks->push_back((int)Verts->size());
            Verts->push_back(ImVec2((float)(PrevPx + dx * t0), (float)(PrevPy + dy * t0)));
        }
        const ImVec2 end((float)(PrevPx + dx * t1), (float)(PrevPy + dy * t1));
        // Samples that land on the same pixel position add nothing to draw.
        if (end.x != Verts->back().x || end.y != Verts->back().y || Verts->size() == (size_t)Breaks->back() + 1)
            Verts->push_back(end);
        Drawing = t1 >= 1;
    }
    PrevPx = px;
    PrevPy = py;
}

ImPlotDecimatedColumn ImPlotLineDecimator::Column() const
{
    ImPlotDecimatedColumn c;
    c.Pseudo = Pseudo;
    c.Col = Col;
    c.EdgeLo = EdgeLo;
    c.EdgeHi = EdgeHi;
    c.FirstX = FirstX;
    c.FirstY = FirstY;
    c.FirstKey = FirstKey;
    c.LastX = LastX;
    c.LastY = LastY;
    c.LastKey = LastKey;
    c.MinX = MinX;
    c.MinY = MinY;
    c.MinKey = MinKey;
    c.MaxX = MaxX;
    c.MaxY = MaxY;
    c.MaxKey = MaxKey;
    return c;
}

void ImPlotLineDecimator::SetColumn(const ImPlotDecimatedColumn& c)
{
    Open = true;
    Pseudo = c.Pseudo;
    Col = c.Col;
    EdgeLo = c.EdgeLo;
    EdgeHi = c.EdgeHi;
    FirstX = c.FirstX;
    FirstY = c.FirstY;
    FirstKey = c.FirstKey;
    LastX = c.LastX;
    LastY = c.LastY;
    LastKey = c.LastKey;
    MinX = c.MinX;
    MinY = c.MinY;
    MinKey = c.MinKey;
    MaxX = c.MaxX;
    MaxY = c.MaxY;
    MaxKey = c.MaxKey;
}

bool ImPlotLineDecimator::Replay(const std::vector<Stretch>& stretches)
{
    // Fed in one go, the column open at the end of one stretch takes the first samples of the next for
    // as long as they fall between its edges. The next stretch opened a column of its own at its first
    // sample instead; when that column has the same edges it took exactly those samples and the two are
    // one column. Otherwise the open column ends with its stretch, unless the first sample lies inside
    // it after all (a column whose edges were widened to hold its own first sample): that cannot be told
    // from the stretches, so the first pass only checks every seam and the second draws.
    const auto merge = [](ImPlotDecimatedColumn a, const ImPlotDecimatedColumn& b) {
        a.LastX = b.LastX;
        a.LastY = b.LastY;
        a.LastKey = b.LastKey;
        // The first extreme in sample order wins a tie, as in Feed.
        if (b.MinY < a.MinY) {
            a.MinX = b.MinX;
            a.MinY = b.MinY;
            a.MinKey = b.MinKey;
        }
        if (b.MaxY > a.MaxY) {
            a.MaxX = b.MaxX;
            a.MaxY = b.MaxY;
            a.MaxKey = b.MaxKey;
        }
        return a;
    };
    for (int pass = 0; pass < 2; ++pass) {
        const bool drawing = pass == 1;
        const auto draw = [&](const ImPlotDecimatedColumn& c) {
            if (!drawing)
                return;
            if (c.Break) {
                Flush();
                PenDown = false;
                return;
            }
            SetColumn(c);
            Flush();
        };
        bool held = false; // a column open at the end of the stretches so far
        ImPlotDecimatedColumn open;
        for (const Stretch& st : stretches) {
            size_t first = 0;
            if (held) {
                const bool startsWithColumn = st.Events.empty() ? st.Open : !st.Events.front().Break;
                if (!startsWithColumn && st.Events.empty())
                    continue; // no sample that counts
                if (startsWithColumn) {
                    const ImPlotDecimatedColumn& next = st.Events.empty() ? st.Last : st.Events.front();
                    const bool same = next.Col == open.Col && next.EdgeLo == open.EdgeLo && next.EdgeHi == open.EdgeHi;
                    if (!same && next.FirstX >= open.EdgeLo && next.FirstX < open.EdgeHi)
                        return false;
                    if (same) {
                        const ImPlotDecimatedColumn joined = merge(open, next);
                        if (st.Events.empty()) {
                            open = joined; // the whole stretch went on in the same column
                            continue;
                        }
                        draw(joined);
                        first = 1;
                    } else {
                        draw(open);
                    }
                } else {
                    draw(open);
                }
            }
            for (size_t i = first; i < st.Events.size(); ++i)
                draw(st.Events[i]);
            held = st.Open;
            if (held)
                open = st.Last;
        }
        // Left open, as Feed leaves its last column: End() draws it.
        if (drawing && held)
            SetColumn(open);
    }
    return true;
}

void ImPlotLineDecimator::Flush()
{
    if (!Open)
        return;
    Open = false;
    if (Record) {
        Record->push_back(Column());
        return;
    }
    if (FitY && (!FitYInRangeOnly || !Pseudo)) {
        if (MinY < FitYMin)
            FitYMin = MinY;
        if (MaxY > FitYMax)
            FitYMax = MaxY;
    }
    // Vertices in sample order; duplicates (the same sample in two roles) once.
    struct V {
        long long k;
        double x, y;
    };
    V v[4];
    int n = 0;
    v[n++] = {FirstKey, FirstX, FirstY};
    if (!Pseudo) {
        V a{MinKey, MinX, MinY}, b{MaxKey, MaxX, MaxY};
        if (b.k < a.k)
            std::swap(a, b);
        if (a.k != v[n - 1].k)
            v[n++] = a;
        if (b.k != v[n - 1].k)
            v[n++] = b;
    }
    if (LastKey != v[n - 1].k)
        v[n++] = {LastKey, LastX, LastY};
    for (int i = 0; i < n; ++i)
        Emit(v[i].x, v[i].y);
}
