#pragma once
#include <exception>
#include <string>

// A derived signal was given a name that the store already holds. The expression manager catches it by type;
// anything that shows only what() still learns which name is taken.
class NameAlreadyExistsException : public std::exception {
public:
    explicit NameAlreadyExistsException(const std::string& name) : taken(name), text("Name " + name + " already exists")
    {
    }
    const char* what() const noexcept override { return text.c_str(); }
    const std::string& name() const { return taken; }

private:
    std::string taken;
    std::string text;
};
