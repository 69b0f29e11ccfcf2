/*
 * Carries out a whole run: read the rules, index their fileechos, check the message operations,
 * then walk each usable rule's scan area by message number. Index hits for a request become report
 * items, which are posted in batches of the rule's limit before the request is killed. A Run
 * object carries the shared pieces through these steps, and its index must be filled before
 * scanning begins. A bad fileecho or rule is reported and skipped, while a missing description
 * file name or operation ends the run early.
 */
#include "plugins/ferret/scan.h"

#include <string>
#include <vector>

#include "common/config_records.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"
#include "plugins/ferret/answer.h"
#include "plugins/ferret/file_index.h"
#include "plugins/ferret/request.h"
#include "plugins/ferret/rules.h"

namespace tessera::ferret {
namespace {

const std::string rule_line(78, '-');

// What a run works with.
struct Run {
    // The references point at run_ferret's arguments, so a Run must not outlive that call; only
    // the index is its own.
    Log& log;
    const plugin::Screen& screen;
    const HostConfig& config;
    const MessageOperations& operations;
    FileIndex index;
};

FileIndex build_index(Run& run, const std::vector<SearchRule>& rules) {
    FileIndex index;
    // front() needs a non-empty list, which run_ferret checks before it calls this.
    const std::string& files_bbs = run.config.files_bbs.front();
    for (const SearchRule& rule : rules) {
        // read_rules has already logged the reason, so only the screen is told here.
        if (rule.dropped) {
            run.screen.write("  " + rule.scan_area);
            run.screen.status("FAILED", false);
            continue;
        }
        for (const std::string& name : rule.fileechos) {
            // Logged before the duplicate test, so the log names the fileechos of each rule even
            // when an earlier rule had them indexed.
            run.log.write("DLoading fileecho " + name);
            // One index serves every rule: a fileecho two rules name is indexed once.
            if (index.has_fileecho(name)) continue;
            const FileEchoRecord* fileecho = find_fileecho_record(name, run.config.fileechos);
            if (!fileecho) {
                run.log.write("!Fileecho " + name + " not found!");
                continue;
            }
            run.screen.write("  " + name);
            size_t added = 0;
            if (!index_fileecho(index, *fileecho, files_bbs, run.config.files_bbs_desc_pos, added)) {
                run.log.write("!Unable open: " + join_path(fileecho->path, files_bbs));
                run.screen.status("FAILED", false);
                continue;
            }
            run.screen.status(int_to_text(static_cast<int64_t>(added)), true);
        }
    }
    return index;
}

// Stops at the first null operation, so the log names that one even if more are missing.
bool bound(Log& log, const MessageOperations& operations) {
    const std::pair<MessageOperationFn, const char*> needed[] = {
        {operations.readheader, "READHEADER"},       {operations.readmessage, "READMESSAGE"},
        {operations.postmessage, "POSTMESSAGE"},     {operations.disposemessage, "DISPOSEMESSAGE"},
        {operations.killmessage, "KILLMESSAGE"},
    };
    for (const auto& [operation, name] : needed) {
        if (!operation) {
            log.write(std::string("!VELLUM.DLL_") + name + " is nil");
            return false;
        }
    }
    return true;
}

// Posts one answer to the request; the items are dropped.
void post_answer(Run& run, const SearchRule& rule, const MessageRecord& request, std::vector<ReportItem>& items) {
    run.screen.write("Posting message to [" + rule.reply_area + "]");
    // Starts from a fresh record of the reply area, so the request's number and attributes do not
    // carry over into the answer.
    MessageRecord answer = area_record(rule.reply_area, run.config);
    answer.from_name = "Tessera";
    answer.to_name = answer_recipient(request.from_name);
    answer.from_address = rule.address;
    answer.subject = request.subject;
    answer.attributes = "LOC";
    answer.lines = answer_lines(run.config, rule.report, items);
    // Emptied whether or not the post succeeds: items left behind would join the next batch and
    // push it over the limit. It must stay after answer_lines, which reads them.
    items.clear();
    if (run.operations.postmessage(&answer, &run.log) != message_ok) {
        run.log.write("!Error post message!");
        run.screen.status("FAILED", false);
        return;
    }
    run.screen.status("OK", true);
}

void answer_request(Run& run, const SearchRule& rule, const MessageRecord& request) {
    // Header texts come from outside: control characters never reach the terminal or the log.
    const std::string from = blank_controls(request.from_name);
    const std::string subject = blank_controls(request.subject);
    run.screen.new_line();
    run.screen.print(rule_line);
    run.screen.print("From: " + from + "  <" + blank_controls(request.from_address) + ">");
    run.screen.print("Subject: " + subject);
    run.screen.print(rule_line);
    run.screen.new_line();

    // The words come from the raw subject; the blanked copy serves the screen and the log.
    const std::vector<SearchWord> words = parse_request_subject(request.subject);
    std::vector<ReportItem> items;
    size_t found = 0;
    size_t answers = 0;
    search_index(run.index, words, [&](const IndexedFile& file) {
        items.push_back(report_item(run.config, run.index, file, rule.address));
        ++found;
        // post_answer empties `items`, so counting starts again after each batch. With a limit of
        // 10, 23 hits post at 10 and 20 and leave 3 for the step after the search. With limit 0
        // the test holds at the first item, so each hit is posted alone.
        if (items.size() >= rule.limit) {
            post_answer(run, rule, request, items);
            ++answers;
        }
    });
    // Sends the remainder. After exactly 20 hits at limit 10 nothing is left, and no empty third
    // answer goes out; a request without hits gets no answer at all.
    if (!items.empty()) {
        post_answer(run, rule, request, items);
        ++answers;
    }
    run.log.write("*FERRET.DLL: Request of " + cut_text(from) + " (" + blank_controls(request.from_address) +
                  "): " + int_to_text(static_cast<int64_t>(found)) + " file(s) in " +
                  int_to_text(static_cast<int64_t>(answers)) + " answer(s)");
}

void scan_rule(Run& run, const SearchRule& rule) {
    const MessageRecord area = area_record(rule.scan_area, run.config);
    int32_t number = 1;
    for (;;) {
        // A fresh copy for each read, so no field of the previous message lingers.
        MessageRecord request = area;
        request.message_number = number;
        const uint8_t result = run.operations.readheader(&request, &run.log);
        // Not found means a gap in the numbering and is stepped over. The loop ends only on some
        // other result that is not ok, so readheader has to return one beyond the last message.
        if (result == message_not_found) {
            ++number;
            continue;
        }
        if (result != message_ok) break;
        run.screen.overwrite("Scanning ... " + int_to_text(number));
        // The DEL test also keeps the loop moving: after a successful kill the same number is read
        // again, and in a base that only marks message 7 as deleted, 7 would otherwise be answered
        // without end.
        if (request.attributes.find("DEL") != std::string::npos || upper_text(request.to_name) != "ALLFIX") {
            ++number;
            continue;
        }
        // The answer goes out before the request goes: an interrupted run
        // answers it again rather than never.
        answer_request(run, rule, request);
        // Built from the area and number alone, without the header fields readheader filled in.
        MessageRecord kill = area;
        kill.message_number = number;
        if (run.operations.killmessage(&kill, &run.log) != message_ok) {
            run.log.write("!Error killing message #" + int_to_text(number));
            // Still there: reading it again would answer it again, forever.
            ++number;
        }
        // Otherwise the next read starts at the same number: bases that
        // renumber after a kill put the next message there.
    }
}

void stopped(Log& log) { log.write("+FERRET.DLL: FERRET stopped."); }

}  // namespace

void run_ferret(Log& log, const plugin::Screen& screen, const ConfigLines& lines, const HostConfig& config,
                const MessageOperations& operations) {
    log.write("+FERRET.DLL: FERRET Plug-In started.");
    screen.write("Loading Ferret ...");
    // Comes before any indexing because build_index takes the first of these names
    // unconditionally.
    if (config.files_bbs.empty()) {
        screen.status("FAILED", false);
        log.write("!FERRET.DLL: FILESBBS is missed!");
        stopped(log);
        return;
    }
    const std::vector<SearchRule> rules = read_rules(log, lines, config);
    log.write("DFERRET.DLL: " + int_to_text(static_cast<int64_t>(rules.size())) + " parsed.");
    screen.status(rules.empty() ? "FAILED" : "OK", !rules.empty());

    Run run{log, screen, config, operations, {}};
    screen.print("Indexing fileechos:");
    run.index = build_index(run, rules);
    screen.print(rule_line);
    screen.print("Use memory   : " + int_to_text(static_cast<int64_t>(run.index.memory())) + " bytes.");
    screen.write("Total file(s): ");
    const size_t total = run.index.files.size();
    screen.status(total ? int_to_text(static_cast<int64_t>(total)) : "---", total != 0);

    // Checked after indexing, so the index figures are shown even when scanning cannot start.
    if (!bound(log, operations)) {
        stopped(log);
        return;
    }
    screen.print("Scanning message-base ...");
    for (const SearchRule& rule : rules) {
        // A dropped rule has no complete list or template to answer from.
        if (!rule.dropped) scan_rule(run, rule);
    }
    screen.new_line();
    screen.print("Well Done!");
    stopped(log);
}

}  // namespace tessera::ferret
