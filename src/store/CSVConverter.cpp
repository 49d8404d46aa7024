#include "CSVConverter.h"

void CSVConverter::convert(const std::string&, float) {}
