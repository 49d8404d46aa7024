#pragma once
// A table of signals by name that counts its changes, so that a lookup the live path keeps from one
// record to the next can tell when it has gone stale. Reading is the plain map's; every call that
// may add, remove or re-point an entry counts as a change.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

template <class Value>
class NameTable : public std::unordered_map<std::string, Value> {
    using Base = std::unordered_map<std::string, Value>;

public:
    using Base::Base;

    uint64_t changes() const { return changeCount; }

    Value& operator[](const std::string& key)
    {
        ++changeCount;
        return Base::operator[](key);
    }
    Value& operator[](std::string&& key)
    {
        ++changeCount;
        return Base::operator[](std::move(key));
    }
    template <class... Args>
    auto emplace(Args&&... args)
    {
        ++changeCount;
        return Base::emplace(std::forward<Args>(args)...);
    }
    template <class... Args>
    auto try_emplace(Args&&... args)
    {
        ++changeCount;
        return Base::try_emplace(std::forward<Args>(args)...);
    }
    template <class... Args>
    auto insert(Args&&... args)
    {
        ++changeCount;
        return Base::insert(std::forward<Args>(args)...);
    }
    template <class... Args>
    auto insert_or_assign(Args&&... args)
    {
        ++changeCount;
        return Base::insert_or_assign(std::forward<Args>(args)...);
    }
    template <class... Args>
    auto erase(Args&&... args)
    {
        ++changeCount;
        return Base::erase(std::forward<Args>(args)...);
    }
    void clear()
    {
        ++changeCount;
        Base::clear();
    }

private:
    uint64_t changeCount = 0;
};
