#!/usr/bin/python3
"""The stack bound's analysis (tools/stack_bound.py) on small call graphs written as the
compiler writes them (-fcallgraph-info=su): the sum over the contexts, the pointer calls of
the table, and the failures the build must stop on (a cycle, a dynamic or unknown frame, an
uncovered pointer call, a chain over the stack), each one line naming what is wrong; and the
frame bound read from the code of a library function."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import stack_bound as sb  # noqa: E402

# The exception frame each interrupt level adds: the FPU's extended frame (26 words) and 4
# bytes of alignment.
FRAME = 108


def ci(title, functions, edges):
    """A .ci file: functions as (symbol, bytes or None, kind), edges as (source, target,
    place)."""
    lines = [f'graph: {{ title: "{title}"']
    for name, size, kind in functions:
        label = f"{name}\\n{title}:1:1" + (f"\\n{size} bytes ({kind})" if size is not None else "")
        lines.append(f'node: {{ title: "{name}" label: "{label}" }}')
    for source, target, place in edges:
        at = f' label: "{place}"' if place else ""
        lines.append(f'edge: {{ sourcename: "{source}" targetname: "{target}"{at} }}')
    lines.append("}")
    return "\n".join(lines)


TABLE = """
thread reset
level 14 timer_isr
level 10 console_isr
level 0 stream_isr
"""

# reset > main > effect (16 + 8 + 400); the timer 24, the console 40 + 32, the stream 64.
BOARD = ci("/src/board.cpp",
           [("reset", 16, "static"), ("main", 8, "static"), ("effect", 400, "static"),
            ("timer_isr", 24, "static"), ("console_isr", 40, "static"),
            ("console_write", 32, "static"), ("stream_isr", 64, "static")],
           [("reset", "main", "/src/board.cpp:3:5"), ("main", "effect", "/src/board.cpp:9:9"),
            ("console_isr", "console_write", "/src/board.cpp:20:5")])
BOARD_BOUND = 424 + (24 + FRAME) + (72 + FRAME) + (64 + FRAME)


def analyse(units, table=TABLE, stack=55296, data_objects=None):
    graph = sb.unit_graph([sb.Unit(text, f"/build/unit{i}.ci") for i, text in enumerate(units)])
    t = sb.Table(table, "stack_graph.txt")
    sb.apply_pointer_calls(graph, t, data_objects)
    return sb.bound(graph, t, stack)


class Bound(unittest.TestCase):
    def test_contexts_add_up_with_an_exception_frame_each(self):
        contexts, total = analyse([BOARD])
        self.assertEqual(total, BOARD_BOUND)
        self.assertEqual([(c.name, c.depth, c.frame) for c in contexts],
                         [("main", 424, 0), ("level 14", 24, FRAME), ("level 10", 72, FRAME),
                          ("level 0", 64, FRAME)])
        self.assertEqual(contexts[0].chain, ["reset", "main", "effect"])

    def test_handlers_of_one_level_count_once_by_the_deepest(self):
        table = TABLE + "level 10 other_isr\n"
        other = ci("/src/other.cpp", [("other_isr", 200, "static")], [])
        contexts, total = analyse([BOARD, other], table)
        self.assertEqual(total, BOARD_BOUND - 72 + 200)
        self.assertEqual(contexts[2].chain, ["other_isr"])

    def test_a_level_without_a_handler_in_the_image_adds_nothing(self):
        _, total = analyse([BOARD], TABLE + "level 5 not_in_this_image\n")
        self.assertEqual(total, BOARD_BOUND)

    def test_the_stack_may_be_filled_exactly(self):
        _, total = analyse([BOARD], stack=BOARD_BOUND)
        self.assertEqual(total, BOARD_BOUND)

    def test_one_byte_over_names_the_deepest_chain_first_on_one_line(self):
        with self.assertRaises(sb.StackError) as e:
            analyse([BOARD], stack=BOARD_BOUND - 1)
        message = str(e.exception)
        self.assertNotIn("\n", message)
        self.assertTrue(message.startswith(
            f"the worst case, {BOARD_BOUND} bytes, exceeds the {BOARD_BOUND - 1}-byte stack "
            f"by 1: main: reset 16 > main 8 > effect 400 (424 B); with "), message)
        self.assertIn(f"level 10: console_isr > console_write (72 + {FRAME} B)", message)

    def test_a_deep_local_array_in_a_handler_is_the_chain_named(self):
        deep = BOARD.replace('"console_write\\n/src/board.cpp:1:1\\n32 bytes',
                             '"console_write\\n/src/board.cpp:1:1\\n60000 bytes')
        with self.assertRaises(sb.StackError) as e:
            analyse([deep])
        self.assertIn("exceeds the 55296-byte stack by", str(e.exception))
        self.assertIn(f": level 10: console_isr 40 > console_write 60000 (60040 + {FRAME} B); "
                      "with main", str(e.exception))


class Failures(unittest.TestCase):
    """Each graph the bound cannot be proven on, and the line that says why."""

    def check(self, units, expected, table=TABLE):
        with self.assertRaises(sb.StackError) as e:
            analyse(units, table)
        self.assertEqual(str(e.exception), expected)

    def test_cases(self):
        cases = [
            ("a cycle",
             [BOARD[:-1]
              + 'edge: { sourcename: "effect" targetname: "main" label: "/src/board.cpp:12:3" }\n}'],
             "the call graph has a cycle: main > effect > main"),
            ("recursion",
             [BOARD[:-1]
              + 'edge: { sourcename: "effect" targetname: "effect" label: "/src/board.cpp:12:3" }\n}'],
             "the call graph has a cycle: effect > effect"),
            ("a dynamic frame",
             [BOARD.replace("400 bytes (static)", "400 bytes (dynamic)")],
             "effect (unit0.ci) has a dynamic stack frame"),
            ("a bounded dynamic frame",
             [BOARD.replace("400 bytes (static)", "400 bytes (dynamic,bounded)")],
             "effect (unit0.ci) has a dynamic,bounded stack frame"),
            ("a callee without a frame",
             [BOARD[:-1] + 'edge: { sourcename: "timer_isr" targetname: "mystery" }\n}'],
             "mystery (?) has no known stack size"),
            ("a pointer call no row covers",
             [BOARD[:-1] + 'edge: { sourcename: "main" targetname: "__indirect_call" '
              'label: "/src/hal_entry.cpp:182:23" }\n}'],
             "a call through a pointer in main at hal_entry.cpp:182 is in no `call` row of "
             "stack_graph.txt"),
            ("no thread root in the image", [BOARD],
             "no function of the image is the thread's root (start, stack_graph.txt)"),
        ]
        for what, units, expected in cases:
            table = TABLE.replace("thread reset", "thread start") if "root" in what else TABLE
            with self.subTest(what):
                self.check(units, expected, table)

    def test_an_unreached_function_with_a_dynamic_frame_fails_too(self):
        unreached = ci("/src/spare.cpp", [("spare", 8, "dynamic")], [])
        self.check([BOARD, unreached], "spare (unit1.ci) has a dynamic stack frame")


class PointerCalls(unittest.TestCase):
    SITE = BOARD[:-1] + ('node: { title: "__indirect_call" label: "Indirect Call Placeholder" '
                         'shape : ellipse }\n'
                         'edge: { sourcename: "main" targetname: "__indirect_call" '
                         'label: "/src/hal_entry.cpp:182:23" }\n}')
    EFFECTS = ci("/src/effects.cpp", [("wah", 900, "static"), ("delay", 100, "static")], [])

    def test_a_row_by_file_adds_its_callees_to_the_site(self):
        table = TABLE + "call hal_entry.cpp: wah delay\n"
        contexts, total = analyse([self.SITE, self.EFFECTS], table)
        self.assertEqual(contexts[0].chain, ["reset", "main", "wah"])
        self.assertEqual(total, BOARD_BOUND - 400 + 900)

    def test_a_row_by_the_calling_function(self):
        contexts, _ = analyse([self.SITE, self.EFFECTS], TABLE + "call main: delay\n")
        self.assertEqual(contexts[0].chain, ["reset", "main", "effect"])  # 400 > 100
        self.assertEqual(contexts[0].depth, 424)

    def test_callees_from_a_data_object(self):
        table = TABLE + "call hal_entry.cpp: *g_modes\n"
        objects = {"g_modes": {"words": [None, "wah", None, "delay"], "all": ["wah", "delay"]}}
        contexts, _ = analyse([self.SITE, self.EFFECTS], table, data_objects=objects)
        self.assertEqual(contexts[0].chain[-1], "wah")
        table = TABLE + "call hal_entry.cpp: g_modes[3]\n"
        contexts, _ = analyse([self.SITE, self.EFFECTS], table, data_objects=objects)
        self.assertEqual(contexts[0].chain, ["reset", "main", "effect"])

    def test_an_empty_row_says_the_site_calls_nothing(self):
        contexts, total = analyse([self.SITE], TABLE + "call main:\n")
        self.assertEqual(total, BOARD_BOUND)


class TableRows(unittest.TestCase):
    def test_malformed_rows(self):
        cases = [("level x handler", "t.txt:1: expected `level N HANDLER...`, not 'level x handler'"),
                 ("level 3", "t.txt:1: level 3 names no handler"),
                 ("call : f", "t.txt:1: a call row needs a site before the colon"),
                 ("calls main: f", "t.txt:1: expected thread, level, never or call, not 'calls main: f'"),
                 ("level 0 isr", "t.txt: no `thread` row (the main stack's root)")]
        for text, expected in cases:
            with self.subTest(text), self.assertRaises(sb.StackError) as e:
                sb.Table(text, "t.txt")
            self.assertEqual(str(e.exception), expected)

    def test_comments_and_several_rows_of_a_level(self):
        t = sb.Table("thread reset  # the root\nlevel 0 a b\nlevel 0 c\n# nothing\n", "t.txt")
        self.assertEqual(t.levels, {0: ["a", "b", "c"]})
        self.assertEqual(t.threads, ["reset"])


class CodeFrame(unittest.TestCase):
    """The frame bound of a function without a call graph, from its instructions (as
    arm-none-eabi-objdump --no-show-raw-insn prints them)."""

    def frame(self, *lines):
        insns = []
        for i, line in enumerate(lines):
            mnemonic, _, ops = line.partition(" ")
            insns.append((0x1000 + 2 * i, (mnemonic, ops)))
        return sb.code_frame(insns)

    def test_frames(self):
        cases = [
            ("a leaf", ["mov ip, r0", "bx lr"], 0),
            ("push and pop", ["push {r4, r5, r6, lr}", "pop {r4, r5, r6, pc}"], 16),
            ("a register range", ["stmdb sp!, {r4, r5, r6, r7, r8, r9, sl, fp, lr}",
                                  "ldmia.w sp!, {r4, r5, r6, r7, r8, r9, sl, fp, pc}"], 36),
            ("vpush of d registers", ["vpush {d8-d9}", "sub sp, #8", "add sp, #8",
                                      "vpop {d8-d9}", "bx lr"], 24),
            ("vpush of s registers", ["vpush {s16-s18}", "vpop {s16-s18}", "bx lr"], 12),
            ("a store with write-back", ["strd ip, lr, [sp, #-16]!", "ldr.w pc, [sp], #16"], 16),
            ("two paths, both counted", ["cbz r0, 1008 <f+0x8>", "push {r4, lr}",
                                         "pop {r4, pc}", "push {r4, r5, r6, lr}",
                                         "pop {r4, r5, r6, pc}"], 24),
            ("sub.w and subw", ["sub.w sp, sp, #1024", "subw sp, sp, #12", "bx lr"], 1036),
            ("a store at sp without write-back", ["sub sp, #12", "stmia.w sp, {r2, r5, r7}",
                                                  "add sp, #12", "bx lr"], 12),
        ]
        for what, lines, frame in cases:
            with self.subTest(what):
                got, reason, _, pointer, _ = self.frame(*lines)
                self.assertIsNone(reason)
                self.assertEqual(got, frame)
                self.assertEqual(pointer, 0)

    def test_a_stack_pointer_moved_otherwise_has_no_bound(self):
        for line in ["mov sp, r7", "sub sp, sp, r3", "ldr sp, [r0]", "stmia sp!, {r0, r1}"]:
            with self.subTest(line):
                _, reason, _, _, _ = self.frame("push {r7, lr}", line, "pop {r7, pc}")
                self.assertEqual(reason, f"an unknown stack frame (`{line}`)")

    def test_calls_tail_calls_pointer_calls_and_returns(self):
        _, _, targets, pointer, falls = self.frame(
            "bl 10003e60 <__udivmoddi4>", "b.w 1000414c <__aeabi_idiv0>", "blx r3", "bxne r2",
            "pop {r4, pc}")
        self.assertEqual(targets, {0x10003E60, 0x1000414C})
        self.assertEqual(pointer, 2)
        self.assertFalse(falls)
        cases = [(["eor.w r3, r3, #1"], True), (["bx lr", "nop"], False),
                 (["bxlt lr"], True), (["b.n 10003a24 <__adddf3>"], False),
                 (["beq.n 10003a24 <__adddf3>"], True), (["ldr.w pc, [sp], #4"], False),
                 (["biceq.w r0, r0, #1"], True)]
        for lines, falls in cases:
            with self.subTest(lines):
                self.assertEqual(self.frame(*lines)[4], falls)


class Names(unittest.TestCase):
    def test_short_names(self):
        cases = [("hal_entry()", "hal_entry"),
                 ("void slot_entry<3>()", "slot_entry<3>"),
                 ("(anonymous namespace)::callback(uart_event_t, unsigned long)", "callback"),
                 ("sinf", "sinf"),
                 ("void effect_filter_in_pieces<wah(int, int)::{lambda(float const*, float*, "
                  "int)#1}>(int, int, wah(int, int)::{lambda(float const*, float*, int)#1})",
                  "effect_filter_in_pieces<wah(int, int)::{lambda(float const*, float*, "
                  "int)#1}>")]
        for demangled, short in cases:
            with self.subTest(demangled):
                self.assertEqual(sb.short_name(demangled), short)

    def test_ci_titles_of_functions_that_are_not_public(self):
        unit = sb.Unit(ci("/src/startup.cpp", [("/src/startup.cpp:_Z10slot_entryILi0EEvv", 0,
                                                 "static")],
                          [("/src/startup.cpp:_Z10slot_entryILi0EEvv", "__indirect_call",
                            "/src/startup.cpp:33:21")]), "startup.ci")
        self.assertEqual(unit.frames, {"_Z10slot_entryILi0EEvv": (0, "static")})
        self.assertEqual(unit.calls, {"_Z10slot_entryILi0EEvv": [(sb.INDIRECT,
                                                                   "/src/startup.cpp:33:21")]})


if __name__ == "__main__":
    unittest.main()
