#pragma once

#include <exception>
#include <string>

// Root of every exception the client raises. Failures travel as exceptions that
// carry a message text; ClassName() names the class for displays and tools
// ("EIdSocketError: ...").
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string message_;
};

// Declares a class deriving from Base whose constructor takes the message.
#define VORN_DECLARE_EXCEPTION(Name, Base)                                  \
    class Name : public Base {                                              \
    public:                                                                 \
        using Base::Base;                                                   \
        const char* ClassName() const noexcept override { return #Name; }   \
    }

// An operation that is not allowed in the object's current state
// (for example focusing a hidden or disabled control).
VORN_DECLARE_EXCEPTION(EInvalidOperation, Exception);
