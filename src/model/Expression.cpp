// The only translation unit that includes the expression engine. Features we never use are left out
// to keep its compile time and size down.
#define exprtk_disable_string_capabilities
#define exprtk_disable_superscalar_unroll
#define exprtk_disable_rtl_io
#define exprtk_disable_rtl_io_file
#define exprtk_disable_rtl_vecops
#define exprtk_disable_break_continue
#define exprtk_disable_return_statement
#define exprtk_disable_enhanced_features
#include <exprtk.hpp>

#include "Expression.h"

struct ExpressionSymbolTable::Impl {
    exprtk::symbol_table<float> table;
};

struct CompiledExpression::Impl {
    exprtk::expression<float> expression;
    bool compiled = false;
    std::vector<const float*> variables;
};

ExpressionSymbolTable::ExpressionSymbolTable() : impl(std::make_shared<Impl>()) {}
ExpressionSymbolTable::~ExpressionSymbolTable() = default;
ExpressionSymbolTable::ExpressionSymbolTable(const ExpressionSymbolTable&) = default;
ExpressionSymbolTable& ExpressionSymbolTable::operator=(const ExpressionSymbolTable&) = default;

namespace {

// Names every reader takes for constants (the engine can define pi, epsilon and inf; e and nan need no
// introduction). A table never holds them, so `e + pi` cannot quietly read two signals; nameRuleBroken then
// refuses them as it refuses the words of the language.
bool isConstantName(const std::string& name)
{
    for (const char* constant : {"e", "pi", "inf", "nan", "epsilon"})
        if (exprtk::details::imatch(name, constant))
            return true;
    return false;
}

// Whether `name` written straight after the number `number` is read as that number followed by that name, as
// it is after most numbers; after `2` the name E2 would be read as part of the number 2E2.
bool readApart(const std::string& number, const std::string& name)
{
    exprtk::lexer::generator words;
    return words.process(number + name) && words.size() == 2 && words[0].value == number &&
           words[1].type == exprtk::lexer::token::e_symbol && words[1].value == name;
}

} // namespace

bool ExpressionSymbolTable::addVariable(const std::string& name, float& value)
{
    return !isConstantName(name) && impl->table.add_variable(name, value);
}

bool ExpressionSymbolTable::hasVariable(const std::string& name) const { return impl->table.symbol_exists(name); }

void ExpressionSymbolTable::clear() { impl->table.clear(); }

std::string ExpressionSymbolTable::nameRuleBroken(const std::string& name)
{
    // The engine is the judge: a name is usable when a table of its own takes it as a variable and a text
    // of the name alone reads that variable (a table takes some words of the language, such as "and").
    ExpressionSymbolTable probe;
    float value = 0.0f;
    CompiledExpression alone;
    if (probe.addVariable(name, value) && alone.compile(name, probe) && alone.variablesRead().size() == 1)
        return "";
    bool wellFormed = !name.empty() && exprtk::details::is_letter(name.front()) && name.back() != '.';
    for (const char c : name)
        wellFormed = wellFormed && (exprtk::details::is_letter_or_digit(c) || c == '_' || c == '.');
    if (!wellFormed)
        return "Name " + name +
               " is refused: a name must start with a letter A-Z or a-z and hold only such letters, digits 0-9, _ "
               "and . (not at its end)";
    return "Name " + name + " is refused: it is a word of the expression language (a function, operator or constant)";
}

CompiledExpression::CompiledExpression() : impl(std::make_unique<Impl>()) {}
CompiledExpression::~CompiledExpression() = default;
CompiledExpression::CompiledExpression(CompiledExpression&&) noexcept = default;
CompiledExpression& CompiledExpression::operator=(CompiledExpression&&) noexcept = default;

bool CompiledExpression::compile(const std::string& text, ExpressionSymbolTable& symbols)
{
    using parser_t = exprtk::parser<float>;
    // The parser lists the variables it resolves, so the caller learns what the text really reads.
    parser_t::settings_t settings(parser_t::settings_t::default_compile_all_opts +
                                  parser_t::settings_t::e_collect_vars);
    settings.disable_all_control_structures();
    parser_t parser(settings);
    impl = std::make_unique<Impl>();
    if (text.size() > kMaxTextLength)
        return false;
    impl->expression.register_symbol_table(symbols.impl->table);
    impl->compiled = parser.compile(text, impl->expression);
    if (!impl->compiled) {
        impl = std::make_unique<Impl>();
        return false;
    }
    std::vector<std::pair<std::string, parser_t::symbol_type>> names;
    parser.dec().symbols(names);
    for (const auto& [variable, kind] : names) {
        // Local variables a text declares are in no table; only the table's own count.
        if (kind != parser_t::e_st_variable)
            continue;
        if (const auto* node = symbols.impl->table.get_variable(variable))
            impl->variables.push_back(&node->ref());
    }
    return true;
}

const std::vector<const float*>& CompiledExpression::variablesRead() const { return impl->variables; }

std::string CompiledExpression::renameVariable(const std::string& text, const std::string& from, const std::string& to)
{
    exprtk::lexer::generator words;
    if (from.empty() || !words.process(text))
        return text;
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const exprtk::lexer::token& word = words[i];
        if (word.type != exprtk::lexer::token::e_symbol || !exprtk::details::imatch(word.value, from) ||
            word.position < copied || word.position >= text.size())
            continue;
        out.append(text, copied, word.position - copied);
        // The engine multiplies a number by the name written against it; where the new name would run into
        // the number, the multiplication is written out so the text keeps its meaning.
        if (const exprtk::lexer::token* before = i > 0 ? &words[i - 1] : nullptr;
            before && before->type == exprtk::lexer::token::e_number &&
            before->position + before->value.size() == word.position && !readApart(before->value, to))
            out += '*';
        out += to;
        copied = word.position + word.value.size();
    }
    out.append(text, copied, std::string::npos);
    return out;
}

bool CompiledExpression::isCompiled() const { return impl && impl->compiled; }

float CompiledExpression::value() const { return impl && impl->compiled ? impl->expression.value() : 0.0f; }

void CompiledExpression::reset() { impl = std::make_unique<Impl>(); }
