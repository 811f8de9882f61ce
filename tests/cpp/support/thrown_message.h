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
