// Creating, editing, renaming and deleting derived signals, and the expression symbol table.
//
// Texts come from the user and from workspace files, so they are read by plain scans of linear cost;
// a text longer than CompiledExpression::kMaxTextLength is refused before anything else is done with it.
// The text of a new or edited expression is compiled before the store mutex is taken: the live path
// never touches the symbol table, and only the interface thread, which runs these operations, changes it.
// An expression's bases are the signals the engine bound its names to while compiling it, never those of a
// scan of our own: the engine reads `2A` as 2 * A and `A.B` as one name, and a name in any letter case.
// Renaming rewrites the same words the engine reads, and a name the engine would not take as a variable is
// refused when it is given, as is one that would make the text of an expression using it too long to compile.
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DataStore.h"
#include "DerivativeDataSignal.h"
#include "ExpressionDataSignal.h"
#include "IntegralDataSignal.h"
#include "NameAlreadyExistsException.h"

namespace {

std::invalid_argument missingSignal(const std::string& name)
{
    return std::invalid_argument("Signal " + name + " does not exist");
}

std::invalid_argument invalidExpression(const std::string& text)
{
    return std::invalid_argument("Expression " + text + " is invalid");
}

// The length check comes first, so the message never carries a text of unbounded length.
void refuseOverlong(const std::string& name, const std::string& text)
{
    if (text.size() > CompiledExpression::kMaxTextLength)
        throw std::invalid_argument("Expression for " + name + " is too long: " + std::to_string(text.size()) +
                                    " characters, at most " + std::to_string(CompiledExpression::kMaxTextLength));
}

// The first text too long to compile is named with its length; the count of any others follows it.
void refuseOverlongRewrites(const std::string& newName,
                            const std::vector<std::pair<ExpressionDataSignal*, std::string>>& rewritten)
{
    const std::pair<ExpressionDataSignal*, std::string>* first = nullptr;
    size_t others = 0;
    for (const auto& r : rewritten) {
        if (r.second.size() <= CompiledExpression::kMaxTextLength)
            continue;
        if (first)
            ++others;
        else
            first = &r;
    }
    if (!first)
        return;
    std::string message = "Name " + newName + " is refused: the expression of " + first->first->getName() +
                          " would become " + std::to_string(first->second.size()) +
                          " characters long with it, and an expression longer than " +
                          std::to_string(CompiledExpression::kMaxTextLength) + " characters is not computed";
    if (others > 0)
        message += "; " + std::to_string(others) + (others == 1 ? " other expression" : " other expressions") +
                   " would grow too long as well";
    throw std::invalid_argument(message);
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool sameLetters(const std::string& text, size_t at, std::string_view word)
{
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    return true;
}

// The first call `word(...)` in `text` with something between its parentheses, the word in any case:
// *argument gets every character from the opening parenthesis to the next closing one (at least one).
// One pass over the text, whatever it holds.
bool findCall(const std::string& text, std::string_view word, std::string* argument)
{
    const size_t w = word.size();
    for (size_t p = 0; p + w < text.size(); ++p) {
        if (text[p + w] != '(' || !sameLetters(text, p, word))
            continue;
        const size_t open = p + w + 1;
        const size_t close = text.find(')', open);
        if (close == std::string::npos)
            return false; // no later call can be closed either
        if (close > open) {
            *argument = text.substr(open, close - open);
            return true;
        }
    }
    return false;
}

} // namespace

std::unordered_map<const float*, SimpleDataSignal*> DataStore::variableOwners() const
{
    std::unordered_map<const float*, SimpleDataSignal*> owners;
    owners.reserve(simpleDataSignals.size());
    for (const auto& [name, s] : simpleDataSignals)
        owners.emplace(s->getExprtkValueCopyReference(), s);
    return owners;
}

std::vector<SimpleDataSignal*>
DataStore::expressionBases(const std::string& own, const CompiledExpression& compiled,
                           const std::unordered_map<const float*, SimpleDataSignal*>& owners)
{
    std::vector<SimpleDataSignal*> bases;
    for (const float* value : compiled.variablesRead()) {
        const auto it = owners.find(value);
        if (it != owners.end() && it->second->getName() != own)
            bases.push_back(it->second);
    }
    return bases;
}

void DataStore::refuseUnusableName(const std::string& name, const SimpleDataSignal* renamed) const
{
    if (const std::string broken = ExpressionSymbolTable::nameRuleBroken(name); !broken.empty())
        throw std::invalid_argument(broken);
    for (const auto& [other, s] : simpleDataSignals)
        if (s != renamed && other.size() == name.size() && sameLetters(other, 0, lowerCase(name)))
            throw std::invalid_argument(
                "Name " + name + " is refused: expressions do not tell letter case apart, and " + other + " exists");
}

int DataStore::linkBases(ExpressionDataSignal* signal, const std::vector<SimpleDataSignal*>& bases)
{
    int largest = 0;
    for (SimpleDataSignal* base : bases) {
        base->addUsedBy(signal);
        signal->addBasedOn(base);
        largest = std::max(largest, base->getMaxBufferSize());
    }
    return largest;
}

const SimpleDataSignal* DataStore::firstComputedFrom(const SimpleDataSignal* signal,
                                                     const std::vector<SimpleDataSignal*>& candidates)
{
    std::unordered_set<const SimpleDataSignal*> users{signal};
    std::vector<const SimpleDataSignal*> open{signal};
    while (!open.empty()) {
        const SimpleDataSignal* s = open.back();
        open.pop_back();
        for (const ExpressionDataSignal* user : s->getUsedBy())
            if (users.insert(user).second)
                open.push_back(user);
    }
    for (const SimpleDataSignal* c : candidates)
        if (users.count(c))
            return c;
    return nullptr;
}

void DataStore::createExpression(std::string name, std::string expression, bool isPopup, float warningMin,
                                 float warningMax, float criticalMin, float criticalMax)
{
    if (simpleDataSignals.count(name))
        throw NameAlreadyExistsException(name);
    refuseUnusableName(name);
    refuseOverlong(name, expression);

    std::string baseName;
    const bool isDerivative = findCall(expression, "derivative", &baseName);
    const bool isNumeric = isDerivative || findCall(expression, "integral", &baseName);
    CompiledExpression compiled;
    if (!isNumeric && !compiled.compile(expression, symbolTable))
        throw invalidExpression(expression);

    std::lock_guard lock(mutex);
    if (simpleDataSignals.count(name))
        throw NameAlreadyExistsException(name);
    std::unique_ptr<ExpressionDataSignal> signal;
    if (isNumeric) {
        SimpleDataSignal* base = getSignalByName(baseName);
        if (!base)
            throw missingSignal(baseName);
        if (isDerivative)
            signal = std::make_unique<DerivativeDataSignal>();
        else
            signal = std::make_unique<IntegralDataSignal>();
        signal->addBasedOn(base);
        base->addUsedBy(signal.get());
        signal->setExpressionString(expression);
        signal->setIsPopup(isPopup);
        signal->setName(name);
        signal->setWarningRange({warningMin, warningMax});
        signal->setCriticalRange({criticalMin, criticalMax});
        signal->setMaxBufferSize(base->getMaxBufferSize());
    } else {
        signal = std::make_unique<ExpressionDataSignal>();
        const std::vector<SimpleDataSignal*> bases = expressionBases(name, compiled, variableOwners());
        signal->setExpressionString(expression);
        signal->setExpression(std::move(compiled));
        signal->setToCompile(false);
        signal->setIsPopup(isPopup);
        signal->setWarningRange({warningMin, warningMax});
        signal->setCriticalRange({criticalMin, criticalMax});
        signal->setName(name);
        signal->setMaxBufferSize(linkBases(signal.get(), bases));
    }

    ExpressionDataSignal* s = signal.release();
    simpleDataSignals[name] = s;
    symbolTable.addVariable(name, *s->getExprtkValueCopyReference());
    for (const std::string& acquisition : loadedAcquisitions) {
        s->computeWholeExpressionBuffer(acquisition);
        if (!isNumeric)
            s->setColor(acquisition, s->chooseRightColor(name));
    }
    s->computeWholeExpressionBuffer(SimpleDataSignal::LIVE);
    s->setColor(SimpleDataSignal::LIVE, s->chooseRightColor(name));
    s->resetBuffers();
    reloadSymbolTable();
    recompileExpressions();
}

bool DataStore::deleteExpression(const std::string& name)
{
    std::lock_guard lock(mutex);
    auto it = simpleDataSignals.find(name);
    if (it == simpleDataSignals.end() || !it->second->deleteExpression())
        return false;
    // Kept alive until the interface is done with the frame that asked for the deletion; the symbol
    // table is rebuilt now so that no expression reads the deleted signal's value any more.
    retiredSignals.emplace_back(it->second);
    simpleDataSignals.erase(it);
    reloadSymbolTable();
    recompileExpressions();
    return true;
}

void DataStore::releaseRetiredSignals()
{
    std::lock_guard lock(mutex);
    // A graph may draw another signal against a retired one: its index goes before the reference.
    std::vector<const DataBuffer*> released;
    for (const auto& s : retiredSignals) {
        const std::vector<const DataBuffer*> own = s->getBuffers();
        released.insert(released.end(), own.begin(), own.end());
    }
    dropIndexesOn(released);
    retiredSignals.clear();
    retiredComplexSignals.clear();
}

void DataStore::dropIndexesOn(const std::vector<const DataBuffer*>& references)
{
    if (references.empty())
        return;
    for (auto& [name, s] : simpleDataSignals)
        s->dropIndexesOn(references);
    for (auto& s : retiredSignals)
        s->dropIndexesOn(references);
}

void DataStore::renameExpression(const std::string& oldName, const std::string& newName)
{
    if (oldName == newName)
        return;
    std::lock_guard lock(mutex);
    if (simpleDataSignals.count(newName))
        throw NameAlreadyExistsException(newName);
    auto it = simpleDataSignals.find(oldName);
    if (it == simpleDataSignals.end())
        throw missingSignal(oldName);
    SimpleDataSignal* signal = it->second;
    // A DBC signal's name is what its records and recordings are matched by: it stays.
    if (!signal->isExpression())
        throw std::invalid_argument("Signal " + oldName + " is not a derived signal");
    refuseUnusableName(newName, signal);
    // Every user's new text is written before anything changes: a longer name, or the `*` put between a number
    // and the name, can carry a text past the length that compiles, and such a rename is refused whole instead
    // of leaving that expression silently uncomputed.
    std::vector<std::pair<ExpressionDataSignal*, std::string>> rewritten;
    for (ExpressionDataSignal* user : signal->getUsedBy())
        rewritten.emplace_back(user, CompiledExpression::renameVariable(user->getExpressionString(), oldName, newName));
    refuseOverlongRewrites(newName, rewritten);
    simpleDataSignals.erase(it);
    simpleDataSignals[newName] = signal;
    signal->setName(newName);
    for (auto& [user, text] : rewritten) {
        user->setToCompile(true);
        user->setExpressionString(text);
        user->setExprBuffer(text);
    }
    reloadSymbolTable();
    recompileExpressions();
}

void DataStore::updateExpressionString(const std::string& name, const std::string& expression)
{
    SimpleDataSignal* found = getSignalByName(name);
    if (!found)
        throw missingSignal(name);
    if (!found->isExpression())
        throw std::invalid_argument("Signal " + name + " is not a derived signal");
    refuseOverlong(name, expression);
    CompiledExpression scratch;
    if (!scratch.compile(expression, symbolTable))
        throw invalidExpression(expression);

    std::lock_guard lock(mutex);
    auto* signal = static_cast<ExpressionDataSignal*>(found);
    // A signal computed from itself could never be deleted again (each end of the loop is used by the
    // other), so the text that would close such a loop is refused.
    const std::vector<SimpleDataSignal*> bases = expressionBases(name, scratch, variableOwners());
    if (const SimpleDataSignal* loop = firstComputedFrom(signal, bases))
        throw std::invalid_argument("Expression " + expression + " would make " + name + " depend on itself through " +
                                    loop->getName());
    signal->setExpressionString(expression);
    signal->setToCompile(true);
    for (SimpleDataSignal* base : signal->getBasedOn())
        base->removeUsedBy(signal);
    signal->clearBasedOn();
    signal->setMaxBufferSize(linkBases(signal, bases));
    // The live buffer starts afresh. It is remapped in place, keeping its colour, because other
    // signals may hold it as the reference of their index buffers.
    if (DataBuffer* live = signal->getDataBufferReference(SimpleDataSignal::LIVE))
        live->resizeTo(signal->getMaxBufferSize());
    else
        signal->addDataBuffer(SimpleDataSignal::LIVE, signal->getMaxBufferSize());
    recompileExpressions();
}

void DataStore::reloadSymbolTable()
{
    for (auto& [name, s] : simpleDataSignals) {
        s->setToCompile(true);
        s->resetExpression();
    }
    // A compiled text holds the table's variables, and one that is a single name holds it as its whole tree,
    // which the engine reads again when the text is destroyed: a signal deleted but not yet released lets go
    // of its text here too, before the variables go.
    for (auto& s : retiredSignals)
        s->resetExpression();
    symbolTable.clear();
    for (auto& [name, s] : simpleDataSignals)
        symbolTable.addVariable(name, *s->getExprtkValueCopyReference());
}

void DataStore::recompileExpressions()
{
    for (auto& [name, s] : simpleDataSignals) {
        try {
            s->compileExpression(symbolTable);
        } catch (const std::exception&) {
            // A text that no longer compiles leaves its signal idle; nothing to report here.
        }
    }
}
