#pragma once
#include <exception>

// A derived signal was given a name that the store already holds. Carries no text of its own: the
// expression manager catches it by type.
class NameAlreadyExistsException : public std::exception {};
