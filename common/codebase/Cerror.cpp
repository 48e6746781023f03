/*
 * Builds, assigns and logs the exception object; the file name and text are held as the object's
 * own strings, so they outlive the throwing scope.
 */
#include "Cerror.h"

#include <cstring>
#include <utility>

#include "log.h"

Cerror::Cerror() : m_code(0), m_line(0) {}

// A null text or file becomes an empty string, since std::string must not be built from a null
// pointer.
Cerror::Cerror(int code, const char* text, const char* file, int line)
    : m_code(code), m_text(text ? text : ""), m_line(line), m_file(file ? file : "")
{
}

Cerror::Cerror(int code, std::string text, std::string file, int line)
    : m_code(code), m_text(std::move(text)), m_line(line), m_file(std::move(file))
{
}

Cerror::Cerror(int code, const char* file, int line)
    : m_code(code), m_text(strerror(code)), m_line(line), m_file(file ? file : "")
{
}

Cerror& Cerror::operator=(const Cerror& other)
{
    if (this != &other) {
        m_code = other.m_code;
        m_text = other.m_text;
        m_line = other.m_line;
        m_file = other.m_file;
    }
    return *this;
}

void Cerror::logError() const
{
    if (_log_flag[4])
        _log_deb("Error Details : Error Code = %d : %s \r\n thrown from line %d at file %s", m_code,
                 m_text.c_str(), m_line, m_file.c_str());
}
