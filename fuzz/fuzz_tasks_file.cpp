// parseTasksFile on any bytes: it must never crash, every problem names the
// file, a refusal lists a bounded few, and a file it accepts holds only texts
// that show whole on their screens and prints back to a file that reads to
// the same tasks. The word wrap itself never makes a line wider than it was
// asked to.
#include "frame/text_measure.h"
#include "fuzz_checks.h"
#include "tasks/tasks_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool showsWhole(const std::string& text, int maxLines) {
    bool cut = false;
    const std::vector<std::string> lines = wrapLines(text, kTaskTextWidth, &cut);
    if (text.empty() || cut || static_cast<int>(lines.size()) > maxLines)
        return false;
    for (size_t at = 0; at < text.size();) {
        char32_t c;
        if (!nextCodePoint(text, at, c) || !fontDraws(c))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (unsigned width : {1u, 5u, 18u}) {
        for (const std::string& line : wrapLines(text, width))
            require(characterCount(line) <= width, "a wrapped line is no wider than asked");
    }
    TasksFile file;
    std::vector<std::string> problems;
    const bool accepted = parseTasksFile(text, "f.toml", file, problems);
    require(accepted == problems.empty(), "a file is accepted exactly when it has no problem");
    require(problems.size() <= kTasksFileMaxProblems + 1, "a refusal lists a bounded few lines");
    for (const std::string& problem : problems)
        require(problem.compare(0, 6, "f.toml") == 0, "every problem names the file");
    if (!accepted)
        return 0;
    const TaskSet& tasks = file.tasks;
    for (const Task& task : tasks) {
        require(showsWhole(task.instruction, kInstructionLines), "an accepted instruction fits");
        require(showsWhole(task.question, kQuestionLines), "an accepted question fits");
    }
    TasksFile back;
    require(parseTasksFile(formatTasksFile(file), "f.toml", back, problems),
            "an accepted file prints back to an accepted one");
    for (size_t i = 0; i < tasks.size(); ++i)
        require(back.tasks[i].instruction == tasks[i].instruction &&
                    back.tasks[i].question == tasks[i].question,
                "the printed file reads back to the same tasks");
    require(back.texts == file.texts && back.words == file.words,
            "the printed file reads back to the same texts and words");
    return 0;
}
