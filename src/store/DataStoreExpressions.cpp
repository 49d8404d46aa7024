// Creating, editing, renaming and deleting derived signals, and the expression symbol table.
#include <cctype>
#include <regex>
#include <stdexcept>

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

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Replaces `from` where it stands as a whole identifier, so that renaming A leaves AB alone.
std::string replaceIdentifier(const std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return text;
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        const size_t end = hit + from.size();
        const bool whole = (hit == 0 || !isIdentifierChar(text[hit - 1])) &&
                           (end == text.size() || !isIdentifierChar(text[end]));
        out.append(text, pos, hit - pos);
        out += whole ? to : from;
        pos = end;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

} // namespace

int DataStore::linkExpressionBases(ExpressionDataSignal* signal, const std::string& text)
{
    int largest = 0;
    const std::string own = signal->getName();
    for (auto& [name, base] : simpleDataSignals) {
        if (name == own || text.find(name) == std::string::npos)
            continue;
        base->addUsedBy(signal);
        signal->addBasedOn(base);
        largest = std::max(largest, base->getMaxBufferSize());
    }
    return largest;
}

void DataStore::createExpression(std::string name, std::string expression, bool isPopup, float warningMin,
                                 float warningMax, float criticalMin, float criticalMax)
{
    std::lock_guard lock(mutex);
    if (simpleDataSignals.count(name))
        throw NameAlreadyExistsException();

    static const std::regex derivativeText("derivative\\(([^\\)]+)\\)", std::regex::ECMAScript | std::regex::icase);
    static const std::regex integralText("integral\\(([^\\)]+)\\)", std::regex::ECMAScript | std::regex::icase);
    std::smatch m;
    std::unique_ptr<ExpressionDataSignal> signal;
    const bool isDerivative = std::regex_search(expression, m, derivativeText);
    const bool isNumeric = isDerivative || std::regex_search(expression, m, integralText);
    if (isNumeric) {
        SimpleDataSignal* base = getSignalByName(m[1].str());
        if (!base)
            throw missingSignal(m[1].str());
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
        CompiledExpression compiled;
        if (!compiled.compile(expression, symbolTable))
            throw invalidExpression(expression);
        signal = std::make_unique<ExpressionDataSignal>();
        signal->setExpressionString(expression);
        signal->setExpression(std::move(compiled));
        signal->setToCompile(false);
        signal->setIsPopup(isPopup);
        signal->setWarningRange({warningMin, warningMax});
        signal->setCriticalRange({criticalMin, criticalMax});
        signal->setName(name);
        signal->setMaxBufferSize(linkExpressionBases(signal.get(), expression));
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
        throw NameAlreadyExistsException();
    auto it = simpleDataSignals.find(oldName);
    if (it == simpleDataSignals.end())
        throw missingSignal(oldName);
    SimpleDataSignal* signal = it->second;
    // A DBC signal's name is what its records and recordings are matched by: it stays.
    if (!signal->isExpression())
        throw std::invalid_argument("Signal " + oldName + " is not a derived signal");
    simpleDataSignals.erase(it);
    simpleDataSignals[newName] = signal;
    signal->setName(newName);
    for (ExpressionDataSignal* user : signal->getUsedBy()) {
        const std::string text = replaceIdentifier(user->getExpressionString(), oldName, newName);
        user->setToCompile(true);
        user->setExpressionString(text);
        user->setExprBuffer(text);
    }
    reloadSymbolTable();
    recompileExpressions();
}

void DataStore::updateExpressionString(const std::string& name, const std::string& expression)
{
    std::lock_guard lock(mutex);
    SimpleDataSignal* found = getSignalByName(name);
    if (!found)
        throw missingSignal(name);
    if (!found->isExpression())
        throw std::invalid_argument("Signal " + name + " is not a derived signal");
    CompiledExpression scratch;
    if (!scratch.compile(expression, symbolTable))
        throw invalidExpression(expression);
    auto* signal = static_cast<ExpressionDataSignal*>(found);
    signal->setExpressionString(expression);
    signal->setToCompile(true);
    for (SimpleDataSignal* base : signal->getBasedOn())
        base->removeUsedBy(signal);
    signal->clearBasedOn();
    signal->setMaxBufferSize(linkExpressionBases(signal, expression));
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
