#include "omcMsgProcess.h"

#include <chrono>
#include <system_error>

#include "clockThread.h"
#include "log.h"

namespace {

// Gateways keep their clocks by the server's once a day.
constexpr std::chrono::hours kClockInterval{24};

}  // namespace

COMCMsgProcess::COMCMsgProcess(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor)
    : COMCMsgSender(commonData, database),
      m_performanceMonitor(monitor),
      m_pTargetConfigDetector(new CTargetConfigDetector(commonData, database))
{
    try {
        m_clockThread = std::make_unique<CclockThread>(kClockInterval, [this] { GUTimeUpdate(); });
    } catch (const std::system_error& e) {
        // The processor works on without it.
        TRACE_LOG(51, "GU ClockUpdateThread pthread_create failed %d", e.code().value());
    }
}

COMCMsgProcess::~COMCMsgProcess()
{
    // Stopped first: it sends through this object.
    m_clockThread.reset();
    stopExposedNotifier();
    delete m_pTargetConfigDetector;
}
