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
};

ExpressionSymbolTable::ExpressionSymbolTable() : impl(std::make_shared<Impl>()) {}
ExpressionSymbolTable::~ExpressionSymbolTable() = default;
ExpressionSymbolTable::ExpressionSymbolTable(const ExpressionSymbolTable&) = default;
ExpressionSymbolTable& ExpressionSymbolTable::operator=(const ExpressionSymbolTable&) = default;

bool ExpressionSymbolTable::addVariable(const std::string& name, float& value)
{
    return impl->table.add_variable(name, value);
}

bool ExpressionSymbolTable::hasVariable(const std::string& name) const { return impl->table.symbol_exists(name); }

void ExpressionSymbolTable::clear() { impl->table.clear(); }

CompiledExpression::CompiledExpression() : impl(std::make_unique<Impl>()) {}
CompiledExpression::~CompiledExpression() = default;
CompiledExpression::CompiledExpression(CompiledExpression&&) noexcept = default;
CompiledExpression& CompiledExpression::operator=(CompiledExpression&&) noexcept = default;

bool CompiledExpression::compile(const std::string& text, ExpressionSymbolTable& symbols)
{
    using parser_t = exprtk::parser<float>;
    parser_t::settings_t settings;
    settings.disable_all_control_structures();
    parser_t parser(settings);
    impl = std::make_unique<Impl>();
    if (text.size() > kMaxTextLength)
        return false;
    impl->expression.register_symbol_table(symbols.impl->table);
    impl->compiled = parser.compile(text, impl->expression);
    if (!impl->compiled)
        impl = std::make_unique<Impl>();
    return impl->compiled;
}

bool CompiledExpression::isCompiled() const { return impl && impl->compiled; }

float CompiledExpression::value() const { return impl && impl->compiled ? impl->expression.value() : 0.0f; }

void CompiledExpression::reset() { impl = std::make_unique<Impl>(); }
