#pragma once
// The error exception every layer of the server throws by value: a code (errno,
// MySQL error number, a result code, or 0 for the program's own errors), a text,
// and the source file and line of the throw.
#include <string>

class Cerror {
public:
    Cerror();
    Cerror(int code, const char* text, const char* file, int line);
    // Strings by value: takes lvalues and temporaries alike (a separate
    // reference overload would be ambiguous for lvalues).
    Cerror(int code, std::string text, std::string file, int line);
    // The text is strerror(code).
    Cerror(int code, const char* file, int line);
    Cerror(const Cerror&) = default;
    Cerror& operator=(const Cerror& other);
    ~Cerror() = default;

    int getCode() const { return m_code; }
    const std::string& getText() const { return m_text; }
    int getLine() const { return m_line; }
    const std::string& getFile() const { return m_file; }

    // Writes the error's details as a debug line when log flag 4 is on.
    void logError() const;

private:
    int m_code;
    std::string m_text;
    int m_line;
    std::string m_file;
};

// The one format every catch site uses for a caught Cerror, and for anything else.
#define CERROR_CATCH_FORMAT "Got an exception \"%s, %d\",  (thrown from file \"%s\", line %d)\n"
#define UNKNOWN_EXCEPTION_TEXT "Unknown exception\n"

// Writes a caught Cerror as a critical line from the catching file and line
// when log flag 1 is on.
#define LOG_CAUGHT_CERROR(e)                                                           \
    do {                                                                               \
        if (_log_flag[1])                                                              \
            _log_critical(__FILE__, __LINE__, CERROR_CATCH_FORMAT, (e).getText().c_str(), \
                          (e).getCode(), (e).getFile().c_str(), (e).getLine());        \
    } while (0)
#define LOG_UNKNOWN_EXCEPTION()                                                        \
    do {                                                                               \
        if (_log_flag[1]) _log_critical(__FILE__, __LINE__, UNKNOWN_EXCEPTION_TEXT);   \
    } while (0)
