#pragma once
#include "SimpleDataSignal.h"

// A signal computed from other signals by an expression.
class ExpressionDataSignal : public SimpleDataSignal {};
