#include "omcMsgProcess.h"

COMCMsgProcess::COMCMsgProcess(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor)
    : COMCMsgSender(commonData, database),
      m_performanceMonitor(monitor),
      m_pTargetConfigDetector(new CTargetConfigDetector(commonData, database))
{
}

COMCMsgProcess::~COMCMsgProcess()
{
    delete m_pTargetConfigDetector;
}
