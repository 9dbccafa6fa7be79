// Small preprocessor helpers used by the entry-point table and its consumers.
#pragma once

#define JC_STR_I(x) #x
#define JC_STR(x) JC_STR_I(x)
#define JC_CAT_I(a, b) a##b
#define JC_CAT(a, b) JC_CAT_I(a, b)
#define JC_UNPAREN_I(...) __VA_ARGS__
#define JC_UNPAREN(x) JC_UNPAREN_I x

// Number of arguments in a list (0 to 8).
#define JC_NARGS(...) JC_NARGS_I(__VA_OPT__(__VA_ARGS__, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define JC_NARGS_I(a1, a2, a3, a4, a5, a6, a7, a8, n, ...) n

// JC_NAMED_PARAMS((int, float)) -> (int a0, float a1); JC_PARAM_NAMES((int, float)) -> (a0, a1).
// They let a table row give a function signature by types alone.
#define JC_NAMED_PARAMS(types) (JC_CAT(JC_NAMED_, JC_NARGS types) types)
#define JC_PARAM_NAMES(types) (JC_CAT(JC_NAMES_, JC_NARGS types))
#define JC_NAMED_0()
#define JC_NAMED_1(t0) t0 a0
#define JC_NAMED_2(t0, t1) t0 a0, t1 a1
#define JC_NAMED_3(t0, t1, t2) t0 a0, t1 a1, t2 a2
#define JC_NAMED_4(t0, t1, t2, t3) t0 a0, t1 a1, t2 a2, t3 a3
#define JC_NAMED_5(t0, t1, t2, t3, t4) t0 a0, t1 a1, t2 a2, t3 a3, t4 a4
#define JC_NAMED_6(t0, t1, t2, t3, t4, t5) t0 a0, t1 a1, t2 a2, t3 a3, t4 a4, t5 a5
#define JC_NAMED_7(t0, t1, t2, t3, t4, t5, t6) t0 a0, t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6
#define JC_NAMES_0
#define JC_NAMES_1 a0
#define JC_NAMES_2 a0, a1
#define JC_NAMES_3 a0, a1, a2
#define JC_NAMES_4 a0, a1, a2, a3
#define JC_NAMES_5 a0, a1, a2, a3, a4
#define JC_NAMES_6 a0, a1, a2, a3, a4, a5
#define JC_NAMES_7 a0, a1, a2, a3, a4, a5, a6
// JC_COMMA_PARAM_NAMES((int, float)) -> , a0, a1 (nothing for an empty list).
#define JC_COMMA_PARAM_NAMES(types) JC_CAT(JC_COMMA_NAMES_, JC_NARGS types)
#define JC_COMMA_NAMES_0
#define JC_COMMA_NAMES_1 , a0
#define JC_COMMA_NAMES_2 , a0, a1
#define JC_COMMA_NAMES_3 , a0, a1, a2
#define JC_COMMA_NAMES_4 , a0, a1, a2, a3
#define JC_COMMA_NAMES_5 , a0, a1, a2, a3, a4
#define JC_COMMA_NAMES_6 , a0, a1, a2, a3, a4, a5
#define JC_COMMA_NAMES_7 , a0, a1, a2, a3, a4, a5, a6

// JC_IS_ONE(x) is 1 when x expands to 1 and 0 when x is an undefined name.
#define JC_PROBE_1 ~, 1
#define JC_IS_ONE(x) JC_IS_ONE_I(JC_CAT(JC_PROBE_, x))
#define JC_IS_ONE_I(probe) JC_IS_ONE_II(probe, 0, ~)
#define JC_IS_ONE_II(...) JC_IS_ONE_III(__VA_ARGS__)
#define JC_IS_ONE_III(a, b, ...) b
#define JC_WHEN_1(...) __VA_ARGS__
#define JC_WHEN_0(...)
#define JC_WHEN(cond) JC_CAT(JC_WHEN_, cond)
