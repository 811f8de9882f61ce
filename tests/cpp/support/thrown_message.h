#pragma once
// The text of the exception a call throws, for comparing fixed messages.
#include <string>

template <typename Exception, typename Call>
std::string thrown_message(Call call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// The text of a failure thrown as a bare std::string.
template <typename Call>
std::string thrown_text(Call call) {
    try {
        call();
    } catch (const std::string& text) {
        return text;
    }
    return "(nothing thrown)";
}
