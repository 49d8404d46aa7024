// The store's sections of the workspace: signal settings, derived signals with their texts and
// bases, and acquisition time offsets. Each signal writes its own entry; reading is done here.
//
// A workspace is edited by hand now and then, so every value is checked before use: a value of the
// wrong type or one no field can hold is skipped on its own, and numbers are converted only where
// the conversion is defined.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <nlohmann/json.hpp>

#include "DataStore.h"
#include "DerivativeDataSignal.h"
#include "ExpressionDataSignal.h"
#include "IntegralDataSignal.h"

using nlohmann::json;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A float key: any number, or a boolean as 1 or 0. NaN fits no setting and is refused; a double
// beyond the float range becomes the infinity of its sign, as the hardware would round it.
bool readFloat(const json& v, float* out)
{
    if (v.is_boolean()) {
        *out = v.get<bool>() ? 1.0f : 0.0f;
        return true;
    }
    if (!v.is_number())
        return false;
    const double d = v.get<double>();
    if (std::isnan(d))
        return false;
    if (d > std::numeric_limits<float>::max())
        *out = kInf;
    else if (d < -std::numeric_limits<float>::max())
        *out = -kInf;
    else
        *out = static_cast<float>(d);
    return true;
}

// A packed colour: an integer gives its low 32 bits, a floating-point number is truncated toward
// zero to 64 bits first, a boolean gives 0 or 1.
bool readColor(const json& v, Color4* out)
{
    uint32_t packed = 0;
    if (v.is_boolean()) {
        packed = v.get<bool>() ? 1u : 0u;
    } else if (v.is_number_unsigned()) {
        packed = static_cast<uint32_t>(v.get<uint64_t>());
    } else if (v.is_number_integer()) {
        packed = static_cast<uint32_t>(v.get<int64_t>());
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // Outside int64 (or NaN) the truncation is undefined: such a value is no colour.
        if (!(d > -9.2e18 && d < 9.2e18))
            return false;
        packed = static_cast<uint32_t>(static_cast<int64_t>(d));
    } else {
        return false;
    }
    *out = unpackColor(packed);
    return true;
}

// "maxBufferSize": an integer gives its low 32 bits as a signed number, a floating-point number is
// truncated toward zero, a boolean gives 1 or 0. False when the value is of another type or out of
// the int range.
bool readInt(const json& v, int* out)
{
    if (v.is_boolean()) {
        *out = v.get<bool>() ? 1 : 0;
    } else if (v.is_number_unsigned()) {
        *out = static_cast<int>(static_cast<uint32_t>(v.get<uint64_t>()));
    } else if (v.is_number_integer()) {
        *out = static_cast<int>(static_cast<uint32_t>(v.get<int64_t>()));
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!(d > -2147483649.0 && d < 2147483648.0))
            return false;
        *out = static_cast<int>(d);
    } else {
        return false;
    }
    return true;
}

// Buffer size for a derived signal the load creates. A derived signal without bases has no live
// buffer and is saved with size 0; it comes back the same way. A negative size, or one whose byte
// count overflows 32 bits, gives no usable ring: such a signal gets the default size instead.
int bufferSizeOf(const json& value)
{
    int size = SimpleDataSignal::DEFAULT_BUFFER_SIZE;
    if (value.is_object()) {
        auto it = value.find("maxBufferSize");
        if (it != value.end() && !readInt(*it, &size))
            size = SimpleDataSignal::DEFAULT_BUFFER_SIZE;
    }
    constexpr int largest = std::numeric_limits<int32_t>::max() / static_cast<int>(sizeof(DataPoint));
    if (size < 0 || size > largest)
        size = SimpleDataSignal::DEFAULT_BUFFER_SIZE;
    return size;
}

// A range [low, high]: null or a missing element is the open end (-inf below, +inf above), extra
// elements are ignored. Anything else that is not an array, or an element that is no number,
// boolean or null, leaves the range as it was.
bool readRange(const json& v, SimpleDataSignal::Range* out)
{
    if (!v.is_null() && !v.is_array())
        return false;
    auto element = [&](size_t i, float open, float* f) {
        if (!v.is_array() || i >= v.size() || v[i].is_null()) {
            *f = open;
            return true;
        }
        return readFloat(v[i], f);
    };
    SimpleDataSignal::Range r;
    if (!element(0, -kInf, &r.first) || !element(1, kInf, &r.second))
        return false;
    *out = r;
    return true;
}

const json* member(const json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void applySettings(SimpleDataSignal* s, const json& o)
{
    const json* v;
    Color4 c;
    float f;
    SimpleDataSignal::Range r;
    if ((v = member(o, "color")) && readColor(*v, &c))
        s->setColor(SimpleDataSignal::LIVE, c);
    if ((v = member(o, "scaleFactor")) && readFloat(*v, &f))
        s->setScaleFactor(f);
    if ((v = member(o, "offset")) && readFloat(*v, &f))
        s->setSignalOffset(f);
    if ((v = member(o, "criticalRange")) && readRange(*v, &r))
        s->setCriticalRange(r);
    if ((v = member(o, "warningRange")) && readRange(*v, &r))
        s->setWarningRange(r);
    if ((v = member(o, "expressionString")) && v->is_string()) {
        const std::string text = v->get<std::string>();
        s->setExpressionString(text);
        s->setExprBuffer(text);
    }
    if ((v = member(o, "isPopupEnabled")) && v->is_boolean()) {
        if (v->get<bool>())
            s->enablePopup();
        else
            s->disablePopup();
    }
    if ((v = member(o, "isPopup")) && v->is_boolean())
        s->setIsPopup(v->get<bool>());
    if ((v = member(o, "minValue")) && readFloat(*v, &f))
        s->setMinimumValue(f);
    if ((v = member(o, "maxValue")) && readFloat(*v, &f))
        s->setMaximumValue(f);
    if ((v = member(o, "defaultAcquisitionColor")) && readColor(*v, &c))
        s->setDefaultAcquisitionColor(c);
    if ((v = member(o, "defaultAcquisitionColorSet")) && v->is_boolean())
        s->setDefaultAcquisitionColorSet(v->get<bool>());
}

std::unique_ptr<SimpleDataSignal> makeDerived(WSSignalType kind)
{
    switch (kind) {
    case WS_EXPRESSION: return std::make_unique<ExpressionDataSignal>();
    case WS_DERIVATIVE: return std::make_unique<DerivativeDataSignal>();
    case WS_INTEGRAL: return std::make_unique<IntegralDataSignal>();
    default: return nullptr;
    }
}

} // namespace

void DataStore::toJson(void* jsonPtr)
{
    if (!jsonPtr)
        return;
    json& root = *static_cast<json*>(jsonPtr);
    for (const auto& [acquisition, seconds] : acquisitionOffsets)
        root["acquisitionOffsets"][acquisition] = static_cast<double>(seconds);
    for (auto& [name, s] : simpleDataSignals)
        s->toJson(jsonPtr);
}

void DataStore::loadFromJson(void* jsonPtr)
{
    std::lock_guard lock(mutex);
    workspaceNotices.clear();
    std::vector<SimpleDataSignal*> created;
    const json empty;
    const json& root = jsonPtr ? *static_cast<const json*>(jsonPtr) : empty;
    if (root.is_object()) {
        // Every derived signal of the three sections exists before any base is linked, so a signal
        // may be based on any other whatever section or name order.
        static constexpr std::pair<const char*, WSSignalType> sections[] = {{"simpleSignals", WS_SIMPLE},
                                                                            {"expressionSignals", WS_EXPRESSION},
                                                                            {"derivativeSignals", WS_DERIVATIVE},
                                                                            {"integralSignals", WS_INTEGRAL}};
        for (const auto& [key, kind] : sections) {
            if (const json* section = member(root, key)) {
                json copy = *section;
                loadJsonSignals(&copy, kind, &created);
            }
        }
        for (const char* key : {"expressionSignals", "derivativeSignals", "integralSignals"}) {
            if (const json* section = member(root, key)) {
                json copy = *section;
                loadJsonSignalsDependencyTree(&copy);
            }
        }
        if (const json* offsets = member(root, "acquisitionOffsets"); offsets && offsets->is_object()) {
            for (const auto& [acquisition, value] : offsets->items()) {
                if (!value.is_number() && !value.is_boolean())
                    break;
                float seconds;
                // NaN would make every time of the acquisition NaN; it is passed over.
                if (!readFloat(value, &seconds) || !std::isfinite(seconds))
                    continue;
                acquisitionOffsets[acquisition] = seconds;
                for (auto& [name, s] : simpleDataSignals)
                    s->setOffset(acquisition, seconds);
            }
        }
    }
    reloadSymbolTable();
    recompileExpressions();
    if (root.is_object())
        if (const json* section = member(root, "expressionSignals")) {
            json copy = *section;
            relinkLoadedExpressions(&copy);
        }
    // A loaded derived signal shows the bases' past at once, as a newly created one does: its buffers are
    // computed over every loaded recording and over the live history so far (one stored with size 0 has
    // no live buffer, and gets none).
    for (SimpleDataSignal* s : created) {
        for (const std::string& acquisition : loadedAcquisitions)
            s->computeWholeExpressionBuffer(acquisition);
        if (s->getDataBufferReference(SimpleDataSignal::LIVE))
            s->computeWholeExpressionBuffer(SimpleDataSignal::LIVE);
    }
}

std::vector<LoadNotice> DataStore::takeWorkspaceNotices()
{
    std::lock_guard lock(mutex);
    return std::exchange(workspaceNotices, {});
}

void DataStore::relinkLoadedExpressions(void* sectionPtr)
{
    const json& section = *static_cast<const json*>(sectionPtr);
    if (!section.is_object())
        return;
    const auto owners = variableOwners();
    for (const auto& [name, value] : section.items()) {
        auto* derived = dynamic_cast<ExpressionDataSignal*>(getSignalByName(name));
        // The stored list of bases was found by whatever rule the build that saved it had; where the engine
        // compiled the text, what it reads is the truth. A text that does not compile keeps the stored list.
        if (!derived || !derived->getExpression().isCompiled())
            continue;
        const bool storedWithoutBases = derived->getBasedOn().empty();
        for (SimpleDataSignal* base : derived->getBasedOn())
            base->removeUsedBy(derived);
        derived->clearBasedOn();
        const int largest = linkBases(derived, expressionBases(name, derived->getExpression(), owners));
        // Saved without bases, and so with size 0 and no live buffer, by a build that did not see them: it
        // gets the size a new expression of that text gets. A size 0 stored beside bases was chosen; it stays.
        if (storedWithoutBases && derived->getMaxBufferSize() == 0 && largest > 0) {
            derived->setMaxBufferSize(largest);
            if (!derived->getDataBufferReference(SimpleDataSignal::LIVE)) {
                derived->addDataBuffer(SimpleDataSignal::LIVE, largest);
                derived->setColor(SimpleDataSignal::LIVE, derived->chooseRightColor(name));
            }
        }
    }
}

void DataStore::loadJsonSignals(void* sectionPtr, WSSignalType kind, std::vector<SimpleDataSignal*>* created)
{
    const json& section = *static_cast<const json*>(sectionPtr);
    if (!section.is_object())
        return;
    for (const auto& [name, value] : section.items()) {
        SimpleDataSignal* s = getSignalByName(name);
        if (!s) {
            std::unique_ptr<SimpleDataSignal> made = makeDerived(kind);
            if (!made)
                continue; // plain signals come from the DBC files only
            // Kept, so that the next save loses nothing and the name can be changed in the expression
            // manager; but the user learns why no expression can use it.
            try {
                refuseUnusableName(name);
            } catch (const std::invalid_argument& e) {
                workspaceNotices.push_back(LoadNotice::about(name, std::string("Workspace: ") + e.what() +
                                                                       ". The signal is kept; rename it in the "
                                                                       "expression manager to use it in expressions."));
            }
            const int size = bufferSizeOf(value);
            s = made.get();
            if (size > 0)
                s->addDataBuffer(SimpleDataSignal::LIVE, size);
            s->setMaxBufferSize(size);
            s->setColor(SimpleDataSignal::LIVE, s->chooseRightColor(name));
            s->setName(name);
            s->setNameBuffer(name);
            simpleDataSignals[name] = made.release();
            created->push_back(s);
        }
        if (value.is_object() && !value.empty())
            applySettings(s, value);
        s->setToCompile(true);
        if (const size_t length = s->getExpressionString().size();
            kind == WS_EXPRESSION && length > CompiledExpression::kMaxTextLength)
            workspaceNotices.push_back("Workspace: the expression of " + name + " is " + std::to_string(length) +
                                       " characters long, more than the " +
                                       std::to_string(CompiledExpression::kMaxTextLength) +
                                       " that are compiled; it is kept but computes nothing");
    }
}

void DataStore::loadJsonSignalsDependencyTree(void* sectionPtr)
{
    const json& section = *static_cast<const json*>(sectionPtr);
    if (!section.is_object())
        return;
    for (const auto& [name, value] : section.items()) {
        SimpleDataSignal* s = getSignalByName(name);
        if (!s || !value.is_object())
            continue;
        const json* basedOn = member(value, "basedOn");
        if (!basedOn)
            continue;
        // Only a derived signal computes from bases. A plain signal named in a derived section keeps
        // its decoding and is listed as nobody's dependent: the live path would otherwise call it as
        // an expression.
        auto* derived = dynamic_cast<ExpressionDataSignal*>(s);
        if (!derived)
            continue;
        std::vector<const json*> names;
        if (basedOn->is_array() || basedOn->is_object()) {
            for (const json& element : *basedOn)
                names.push_back(&element);
        } else if (!basedOn->is_null()) {
            names.push_back(basedOn);
        }
        for (const json* element : names) {
            if (!element->is_string())
                break;
            SimpleDataSignal* base = getSignalByName(element->get<std::string>());
            if (!base)
                continue;
            derived->addBasedOn(base);
            base->addUsedBy(derived);
        }
    }
}
