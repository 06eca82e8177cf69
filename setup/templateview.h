// The template view: a template run over invented sample data, its output written
// to a fresh work file, shown in the text viewer under "View template" and erased.
//
// Kinds: 0 Notify/AreaMgr (area blocks over every file echo, group blocks over the
// groups that have echoes), 1 netmail announcement and 3 archive banner (no blocks;
// the running program's own file as the sample), 2 report, FileFind, bill and
// request templates (blocks over real files of the BBS file areas). Nothing the view
// reads is changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tvx {

// Where a view's lines go: each piece as it comes, a line feed after a final CR.
using TemplateViewSink = std::function<void(const std::string&)>;

// Shows the output of template `name` (without extension) of that kind, or an error box.
void TemplateView(const std::string& name, std::uint8_t kind);
// 1 "Unable to open template file", 2 the syntax error box, 0 nothing.
void ShowTemplateOpenError(std::uint8_t result);
// "Before the template viewing option can be used, you must define at least one"
// `what` "in the" `manager`.
void ShowTemplateViewNeeds(std::string_view what, std::string_view manager);

// The view routines, on an open file-echo and node cache; each opens and closes the
// template and hands its output to sink. False when nothing was produced (the
// template did not open, or no BBS file areas for a report template; the box is shown).
bool ViewNotifyTemplate(const std::string& name, const TemplateViewSink& sink);
bool ViewAnnounceTemplate(const std::string& name, bool nodeMacros, const TemplateViewSink& sink);
bool ViewReportTemplate(const std::string& name, const TemplateViewSink& sink);

// The sample of a Notify view from the current file echo (CurFArea).
void FillNotifySample();
// The sample of a report view: entry `fileName` of the area directory `dir` as file
// number n; size and time from the file on disk, 0 when it is missing.
void FillReportSample(const std::string& dir, const std::string& fileName, int n);

}  // namespace tvx
