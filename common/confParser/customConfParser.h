#pragma once
// The tag store of a TAG = value configuration and its typed getters. Getters
// never throw: a missing, repeated or malformed value is reported through the
// log (flag 4) and the error callback, and counted; EndParse turns counted
// errors into a Cerror. Tags are stored in upper case, values as written.
#include <map>
#include <string>
#include <vector>

// A module's identity as its configuration names it.
struct CModuleConf {
    int id = 0;
    std::string type;
};

class CcustomConfParser {
public:
    // Values given for one tag, in file order, and whether a getter read it.
    template <typename T>
    struct CRefVector {
        int used = 0;
        std::vector<T> values;
    };
    using ErrorCallback = void (*)(const char* text, void* context);

    CcustomConfParser() = default;
    virtual ~CcustomConfParser() = default;

    virtual bool LoadModuleConf(CModuleConf& module) = 0;
    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() {}
    // True when the tag has exactly one value, which is copied into `value`
    // and the tag marked read.
    virtual bool GetValue(std::string& tag, std::string& value);
    // Copies every value of the tag; for a tag without values returns
    // `optional` and, when it is false, reports the tag.
    virtual bool GetValuesVector(std::string tag, std::vector<std::string>& values, bool optional = false) = 0;

    // True when the tag has exactly one value; does not mark it read.
    bool HasValue(std::string tag);

    // Typed getters: parse the single value, then test the range. The output
    // is written even when the range test fails (0 when the parse fails).
    bool Get_int_Value(std::string tag, int& out, int min, int max);
    bool Get_uint_Value(std::string tag, unsigned int& out, unsigned int min, unsigned int max);
    bool Get_size_t_Value(std::string tag, unsigned int& out, unsigned int min, unsigned int max);
    bool Get_hexuint_Value(std::string tag, unsigned int& out, unsigned int min, unsigned int max);
    bool Get_hexint_Value(std::string tag, int& out, int min, int max);
    bool Get_float_Value(std::string tag, float& out, float min, float max);
    bool Get_port_t_Value(std::string tag, unsigned short& out, unsigned short min, unsigned short max);
    // An empty value is refused and leaves `out` unchanged.
    bool Get_string_Value(std::string tag, std::string& out, bool unused = false);
    bool GetIPValue(std::string tag, std::string& out);
    // Refuses multicast and broadcast addresses, and 0.0.0.0 unless `allowZero`.
    bool GetUnicastIPValue(std::string tag, std::string& out, bool allowZero);
    // Blank-separated numbers of the single value, appended in order; stops at
    // the first that does not parse.
    bool Get_polinom_floats_Value(std::string tag, std::vector<float>& out);
    // Replaces "127.0.0.0" by the default address.
    void GetDefaultIP(std::string& address);
    void SetDefaultAddress(const std::string& address) { m_defaultAddress = address; }
    bool defaultAddressUsed() const { return m_defaultAddressUsed != 0; }

    bool IsIP(const std::string& tag, const std::string& value);
    bool IsUnicastIP(const std::string& tag, const std::string& value, bool allowZero);
    bool IsMulticastIP(const std::string& tag, const std::string& value);
    bool IsInRange(const std::string& tag, int value, int min, int max);
    bool IsInRange(const std::string& tag, unsigned int value, unsigned int min, unsigned int max);
    bool IsInRange(const std::string& tag, unsigned short value, unsigned short min, unsigned short max);
    bool IsInRange(const std::string& tag, float value, float min, float max);

    void RunTagErrorEx(const std::string& tag, std::string message);
    void SetfnLogConfError(ErrorCallback callback, void* context);
    void StartParse();
    void CheckForUnparsedTags();
    // Throws Cerror when errors were counted and stop-on-errors is set, or
    // unknown tags were counted and stop-on-unknown-tags is set.
    void EndParse();

    int errorCount() const { return m_errorCount; }
    int unknownTagCount() const { return m_unknownTagCount; }
    void setStopOnErrors(bool stop) { m_stopOnErrors = stop; }
    void setStopOnUnknownTags(bool stop) { m_stopOnUnknownTags = stop; }

protected:
    // Appends a value to the tag (upper-cased).
    void addValue(std::string tag, const std::string& value);
    void clearCounts();

    std::map<std::string, CRefVector<std::string>> m_tags;
    int m_errorCount = 0;
    int m_unknownTagCount = 0;
    bool m_stopOnErrors = true;
    bool m_stopOnUnknownTags = true;
    std::string m_defaultAddress;
    ErrorCallback m_errorCallback = nullptr;
    void* m_callbackContext = nullptr;
    int m_defaultAddressUsed = 0;
};
