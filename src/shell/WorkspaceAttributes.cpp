/*
 * Reads one panel's stored JSON object key by key and hands each value that converts to the
 * matching setter. Scalars go through single and most lists through eachItem, both of which look
 * the key up with member and leave type checks to the WorkspaceJson converters. A missing or
 * unconvertible scalar calls no setter, so the panel keeps what it was built with. The order of
 * the calls is that of the code, not that of the keys in the file.
 */
#include "WorkspaceAttributes.h"

#include "TabPage.h"
#include "Widget.h"
#include "WorkspaceJson.h"

#include <string>
#include <utility>

namespace {

using json = nlohmann::json;
using WJ = WorkspaceJson;

// Points into obj, so the result is valid only while obj lives unchanged. Null means that the key
// is absent; a key stored as JSON null gives a pointer to a null value, which the converters then
// refuse.
const json* member(const json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// T is named at each call because it cannot be deduced from the two callables. apply runs only
// after a successful conversion, so the initial value of x never reaches a setter.
template <typename T, typename Convert, typename Apply>
void single(const json& obj, const char* key, Convert convert, Apply apply)
{
    T x{};
    if (const json* v = member(obj, key); v && convert(*v, &x))
        apply(x);
}

// Items of an array in order, until the first one that does not convert; a non-array applies nothing.
template <typename Each>
void eachItem(const json& obj, const char* key, Each each)
{
    const json* v = member(obj, key);
    if (!v || !v->is_array())
        return;
    // The callback's result means "go on", not "applied": it also returns true for an item that it
    // passes over.
    for (const json& item : *v)
        if (!each(item))
            return;
}

// These wrappers have exactly two parameters because a converter passed as a function does not
// carry its default arguments along.
bool str(const json& v, std::string* out) { return WJ::toString(v, out); }
bool boolean(const json& v, bool* out) { return WJ::toBool(v, out); }
bool integer(const json& v, int* out) { return WJ::toInt(v, out); }
bool real(const json& v, float* out) { return WJ::toFloat(v, out); }

} // namespace

void WorkspaceAttributes::apply(Widget* w, const json& obj)
{
    if (!obj.is_object())
        return;

    // Booleans are strict, so a stored 1 is skipped here, whereas the integer and real settings
    // below accept true as 1.
    single<bool>(obj, "isLinked", boolean, [&](bool x) { w->setLinked(x); });
    single<int>(obj, "widgetID", integer, [&](int x) { w->setWidgetID(x); });
    // ["a", 5, "b"] adds "a" only, since the number ends the list.
    eachItem(obj, "signals", [&](const json& item) {
        std::string s;
        if (!str(item, &s))
            return false;
        w->addSignal(s);
        return true;
    });
    single<bool>(obj, "isHex", boolean, [&](bool x) { w->setIsHex(x); });
    single<float>(obj, "signalScaleFactor", real, [&](float x) { w->setSignalScaleFactor(x); });
    // Both ends must be numbers, or the limit is left alone; elements after the second are
    // ignored.
    if (const json* v = member(obj, "xAxisLimit")) {
        double lo = 0, hi = 0;
        if (WJ::toDoublePair(*v, &lo, &hi))
            w->setLocalXAxisLimit({lo, hi});
    }
    eachItem(obj, "signalsAxis", [&](const json& item) {
        std::string s;
        int axis = 0;
        // The size is tested before indexing because reading past the end of a const JSON array is
        // undefined. A fraction is dropped, so ["a", 1.9] maps "a" to axis 1.
        if (!item.is_array() || item.size() < 2 || !str(item[0], &s) || !integer(item[1], &axis))
            return false;
        // The signal is added before its axis is mapped, whether or not "signals" has already
        // named it.
        w->addSignal(s);
        w->addSignalAxisMappingLive({s, axis});
        return true;
    });
    single<uint64_t>(
        obj, "tabbedDockspaceID", [](const json& v, uint64_t* x) { return WJ::toUint64(v, x); },
        [&](uint64_t x) { w->setTabbedDockspaceID(static_cast<unsigned long>(x)); });
    // Pages are handed over to the panel, which owns them from then on; only a real tabbed page takes them, so
    // none is made for a panel that would drop it.
    if (w->getName() == "tabbedPage")
        eachItem(obj, "tabs", [&](const json& item) {
            if (!item.is_object() || !item.contains("name") || !item.contains("id"))
                return true; // passed over
            // Both fields are converted before the page is allocated, so a bad item ends the list
            // with nothing to free.
            unsigned id = 0;
            std::string pageName;
            if (!WJ::toUnsigned(item["id"], &id, true) || !str(item["name"], &pageName))
                return false;
            auto* page = new TabPage();
            page->name = std::move(pageName);
            page->dockspaceID = id;
            page->open = true;
            w->addTab(page);
            return true;
        });
    single<float>(obj, "sdcScale", real, [&](float x) { w->setSDCScale(x); });
    single<float>(obj, "sdcXSpacing", real, [&](float x) { w->setSDCXSpacing(x); });
    single<bool>(obj, "trimBitmap", boolean, [&](bool x) { w->setTrimBitmap(x); });
    single<std::string>(obj, "selectedBitmap", str, [&](const std::string& x) { w->setSelectedBitmap(x); });
    single<std::string>(obj, "xSignal", str, [&](const std::string& x) { w->setXSignal(x); });
    single<std::string>(obj, "ySignal", str, [&](const std::string& x) { w->setYSignal(x); });
    eachItem(obj, "enabledFaults", [&](const json& item) {
        std::string s;
        if (!str(item, &s))
            return false;
        w->addEnabledFault(s);
        return true;
    });
    single<bool>(obj, "boxSelect", boolean, [&](bool x) { w->setBoxSelect(x); });
    single<bool>(obj, "equal", boolean, [&](bool x) { w->setEqual(x); });
    single<bool>(obj, "mousePosition", boolean, [&](bool x) { w->setMousePosition(x); });
    single<bool>(obj, "legendShown", boolean, [&](bool x) { w->setLegendShown(x); });
    single<bool>(obj, "legendOutside", boolean, [&](bool x) { w->setLegendOutside(x); });
    single<int>(obj, "legendLocation", integer, [&](int x) { w->setLegendLocation(x); });
    single<bool>(obj, "legendHorizontal", boolean, [&](bool x) { w->setLegendHorizontal(x); });
    // The position in the array is the axis index, so the loop counts instead of using eachItem.
    // [1, 2, "x", 4] sets axes 0 and 1 and then stops; elements after the sixth are ignored.
    if (const json* v = member(obj, "axesFlags"); v && v->is_array())
        for (int i = 0; i < 6 && i < static_cast<int>(v->size()); ++i) {
            int flags = 0;
            if (!integer((*v)[i], &flags))
                break;
            w->setAxisFlags(i, flags);
        }
    if (const json* v = member(obj, "axesLimits"); v && v->is_array())
        for (int i = 0; i < 6 && i < static_cast<int>(v->size()); ++i) {
            const json& item = (*v)[i];
            float lo = 0, hi = 0;
            // Both ends convert before the setter is called, so an axis never gets half a pair.
            // [[0, 10], [5]] sets axis 0 only.
            if (!item.is_array() || item.size() < 2 || !real(item[1], &hi) || !real(item[0], &lo))
                break;
            w->setAxisLimits(i, lo, hi);
        }
    eachItem(obj, "localOverrideColorMap", [&](const json& item) {
        if (!item.is_array() || item.size() < 3)
            return true; // passed over
        std::string signal, acquisition;
        unsigned colour = 0;
        // Read as unsigned because a packed colour can exceed the int range: 4278190335 fits here
        // but would be refused as an int. A short item is passed over, but a wrong type ends the
        // list.
        if (!str(item[0], &signal) || !str(item[1], &acquisition) || !WJ::toUnsigned(item[2], &colour, true))
            return false;
        w->setLocalOverrideColorU32(signal, acquisition, colour);
        return true;
    });
}
