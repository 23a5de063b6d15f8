#pragma once
// A value that a control edits but does not own: it reads the owner's value and writes changes
// back. The owner calls the control's refresh() after changing the value itself.
#include <functional>
#include <utility>

namespace pellory {

template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    // A binding over a variable that outlives it.
    static Binding of(T& value) {
        return {[&value] { return value; }, [&value](const T& newValue) { value = newValue; }};
    }
};

}  // namespace pellory
