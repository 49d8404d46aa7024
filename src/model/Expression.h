#pragma once
// Our narrow window onto the expression engine. The engine's header takes most of a minute to
// compile, so exactly one source file (Expression.cpp) includes it and everything else goes through
// these two classes.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Variables by name, each bound to a float that the engine reads when an expression is evaluated.
// Copies share their content, so every expression compiled against a copy sees later changes.
// Names are matched without regard to case.
class ExpressionSymbolTable {
public:
    ExpressionSymbolTable();
    ~ExpressionSymbolTable();
    ExpressionSymbolTable(const ExpressionSymbolTable&);
    ExpressionSymbolTable& operator=(const ExpressionSymbolTable&);

    // False when the engine refuses the name (reserved word, invalid symbol, or already taken) and for the
    // names of constants (e, pi, inf, nan, epsilon, in any letter case).
    bool addVariable(const std::string& name, float& value);
    bool hasVariable(const std::string& name) const;
    void clear();

    // Why the engine would refuse `name` as a variable, whatever table it is added to: the rule it
    // breaks, as a sentence to show the user; empty when the name is one an expression can use.
    static std::string nameRuleBroken(const std::string& name);

    struct Impl;

private:
    friend class CompiledExpression;
    std::shared_ptr<Impl> impl;
};

// One single-precision expression compiled against a symbol table, with every control structure
// (if, switch, for, while, repeat, return) disabled. Empty until compiled; an empty expression
// evaluates to 0.
class CompiledExpression {
public:
    // Longest text compiled. The engine's parse time grows quickly with the number of terms (a text of
    // 100,000 terms takes tens of seconds), and a compile may run while the live path waits on the
    // store; a longer text does not compile.
    static constexpr size_t kMaxTextLength = 4096;

    CompiledExpression();
    ~CompiledExpression();
    CompiledExpression(CompiledExpression&&) noexcept;
    CompiledExpression& operator=(CompiledExpression&&) noexcept;

    // Replaces this expression by `text` compiled against `symbols`; false (and empty) when the
    // text does not compile or is longer than kMaxTextLength.
    bool compile(const std::string& text, ExpressionSymbolTable& symbols);
    bool isCompiled() const;
    float value() const;
    void reset();

    // The values the compiled text reads, as the engine resolved its names against the symbol table:
    // one address per variable, bound to it by ExpressionSymbolTable::addVariable. These, not a scan of
    // the text, say which variables an expression depends on (the engine reads `2A` as 2 * A).
    const std::vector<const float*>& variablesRead() const;

    // `text` with every name the engine reads as the variable `from` (in any letter case) replaced by
    // `to`; the rest of the text, names that merely contain `from` included, is left as it was. Where `to`
    // would run into the number written before it (`2Inc` renamed to E2 is not `2E2`, the number 200), a `*`
    // is put between them. A text the engine cannot split into its words comes back unchanged.
    static std::string renameVariable(const std::string& text, const std::string& from, const std::string& to);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
