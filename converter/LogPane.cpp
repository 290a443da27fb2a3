#include "SysUtils.h"
#include "Threading.h"
#include "Unit1.h"

namespace {

void AppendLine(TForm1& form, const QString& msg)
{
    const QString line = FormatDateTime(QStringLiteral("hh:nn:ss"), Now()) + "  " + msg;
    form.memLog->Lines().Add(line);
    form.memLog->Perform(EM_SCROLLCARET, 0, 0);
}

} // namespace

void TForm1::AddLog(const QString& msg)
{
    if (GetCurrentThreadId() == MainThreadID) {
        AppendLine(*this, msg);
        return;
    }
    // The worker stays blocked until the line is in, so the closure may refer to its text.
    TThread::Synchronize(nullptr, [this, &msg] { AppendLine(*this, msg); });
}

void TForm1::btnClearLogClick(TObject* /*Sender*/)
{
    memLog->Clear();
    memLog->Lines().SetText(LogBanner);
}
