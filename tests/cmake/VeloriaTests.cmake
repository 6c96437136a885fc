# How the suite is registered and scheduled: the private desktop each test
# runs in, the media back ends, the latency lane, and the functions the
# suites' lists call (tests/unit, tests/desktop, tests/e2e). Included once,
# by tests/CMakeLists.txt.

set(VELORIA_TEST_DESKTOP ${CMAKE_SOURCE_DIR}/tools/test-desktop)
# The end-to-end scripts (tests/e2e).
get_filename_component(VELORIA_E2E_DIR ${CMAKE_CURRENT_LIST_DIR}/../e2e ABSOLUTE)

# Phonon's media back ends. The tests of the ambient sound run once on each
# (veloria_add_test BACKENDS), and on GStreamer once through each of its
# audio sinks; every other test runs on one named back end, GStreamer where
# it is installed, so that none depends on the one Phonon would choose. A run
# on a back end that is not installed at run time reports itself skipped
# (AmbientTest).
set(VELORIA_BACKENDS gstreamer gstreamer_pulsesink vlc)
# GStreamer's two sinks. Phonon's GStreamer back end asks for alsasink by
# name and takes autoaudiosink only where there is none: where
# gstreamer1.0-alsa is installed (most desktops, and the test desktop) the
# sound goes through alsasink and ALSA's PulseAudio plugin, else through
# autoaudiosink's choice, pulsesink. A sink's rank does not change that ask;
# PHONON_GST_AUDIOSINK=autoaudiosink takes the second path with the plugin
# installed. VELORIA_EXPECT_SINK names the sink's plugin that the run
# requires the process to have loaded, and the other one not.
set(VELORIA_ALSASINK_ENVIRONMENT "VELORIA_EXPECT_SINK=libgstalsa.so")
set(VELORIA_PULSESINK_ENVIRONMENT "PHONON_GST_AUDIOSINK=autoaudiosink;VELORIA_EXPECT_SINK=libgstpulseaudio.so")
get_target_property(veloria_qmake Qt5::qmake IMPORTED_LOCATION)
execute_process(COMMAND ${veloria_qmake} -query QT_INSTALL_PLUGINS
                OUTPUT_VARIABLE veloria_qt_plugins OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB veloria_gstreamer_backend "${veloria_qt_plugins}/phonon4qt5_backend/phonon_gstreamer*.so")
if(veloria_gstreamer_backend)
    set(VELORIA_PINNED_BACKEND phonon_gstreamer)
else()
    set(VELORIA_PINNED_BACKEND phonon_vlc)
endif()
message(STATUS "Tests not about the media back end run on ${VELORIA_PINNED_BACKEND}")
set(VELORIA_BACKEND_SKIPPED "the media back end phonon_[a-z]+ is not installed")

option(VELORIA_LATENCY_LANE "Latency tests run in a lane of their own, not RUN_SERIAL (tools/test)" OFF)
if(VELORIA_LATENCY_LANE)
    set(VELORIA_LATENCY_ALONE FALSE)
else()
    set(VELORIA_LATENCY_ALONE TRUE)
endif()

set(VELORIA_TEST_ENVIRONMENT
    "VELORIA_GST_REGISTRY=${CMAKE_BINARY_DIR}/gst-registry.bin;VELORIA_BIN_DIR=${VELORIA_BIN_DIR};VELORIA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# How the suite is scheduled. Every test runs in parallel with the others,
# except those labelled "latency": their checks are real-time latencies that
# only mean something on a machine the suite itself does not load (how soon a
# sound is heard), so they run alone (RUN_SERIAL), and the sanitized run, which
# slows the in-process media back end several times over, leaves them out.
# Nothing else runs alone. Configured with VELORIA_LATENCY_LANE, as tools/test
# does on a machine of 8 cores or more, they do not run alone: tools/test then
# runs them in a ctest of their own, a few at a time on cores kept free of
# everything else. COST is a test's usual length in seconds on a
# loaded machine: CTest starts the longest first, so that none of them is
# left running on its own at the end (later runs go by their measured times).

# veloria_latency(TEST...) labels tests "latency" and schedules them as that
# label is (above).
function(veloria_latency)
    set_tests_properties(${ARGN} PROPERTIES LABELS latency RUN_SERIAL ${VELORIA_LATENCY_ALONE})
endfunction()

# veloria_run_properties(TEST TIMEOUT ENVIRONMENT COST LATENCY): what every
# run of a test program has: CTest's timeout, the media registry built
# before it, its environment, its COST unless that is empty, and the label
# "latency" where LATENCY is true.
function(veloria_run_properties test timeout environment cost latency)
    set_tests_properties(${test} PROPERTIES
        TIMEOUT ${timeout}
        FIXTURES_REQUIRED media_registry
        ENVIRONMENT "${environment}")
    if(cost)
        set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
    if(latency)
        veloria_latency(${test})
    endif()
endfunction()

# veloria_add_test(NAME SOURCES src... [LIBS lib...] [DESKTOP_ARGS arg...]
#                  [ARGS arg...] [TIMEOUT seconds] [COST seconds] [NO_DESKTOP]
#                  [LATENCY] [BACKENDS])
# Builds NAME from its sources and registers it with CTest, the test
# program given ARGS. Unless NO_DESKTOP is given, the test runs inside its own
# private desktop (tools/test-desktop): X server, PulseAudio null sink and
# session bus, so tests can run in parallel and never touch the user's
# desktop. LATENCY gives the label "latency" (see above). Every test links
# veloria_testsupport; a test of the window links veloria_testwindow
# (support/), which brings the window and its form. BACKENDS registers it
# once per media back end and GStreamer sink, as NAME_gstreamer (alsasink),
# NAME_gstreamer_pulsesink and NAME_vlc; without it, it runs on the pinned
# back end.
function(veloria_add_test name)
    cmake_parse_arguments(T "NO_DESKTOP;LATENCY;BACKENDS" "TIMEOUT;COST" "SOURCES;LIBS;DESKTOP_ARGS;ARGS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    # In <build>/tests/ whatever the kind: a test program finds the sounds
    # the build makes where the program does, at <its folder>/../Resources.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE veloria_testsupport Qt5::Test ${T_LIBS})
    if(T_BACKENDS)
        set(runs)
        foreach(backend ${VELORIA_BACKENDS})
            list(APPEND runs ${name}_${backend})
        endforeach()
    else()
        set(runs ${name})
    endif()
    foreach(run ${runs})
        if(T_NO_DESKTOP)
            add_test(NAME ${run} COMMAND $<TARGET_FILE:${name}> ${T_ARGS})
        else()
            add_test(NAME ${run}
                     COMMAND ${VELORIA_TEST_DESKTOP} --timeout ${T_TIMEOUT} ${T_DESKTOP_ARGS}
                             -- $<TARGET_FILE:${name}> ${T_ARGS})
        endif()
        set(sink_environment)
        if(T_BACKENDS)
            string(REGEX REPLACE "^${name}_([a-z]+).*" "phonon_\\1" backend ${run})
            if(run MATCHES "_gstreamer$")
                set(sink_environment ";${VELORIA_ALSASINK_ENVIRONMENT}")
            elseif(run MATCHES "_gstreamer_pulsesink$")
                set(sink_environment ";${VELORIA_PULSESINK_ENVIRONMENT}")
            endif()
            set_tests_properties(${run} PROPERTIES SKIP_REGULAR_EXPRESSION "${VELORIA_BACKEND_SKIPPED}")
        else()
            set(backend ${VELORIA_PINNED_BACKEND})
        endif()
        math(EXPR ctest_timeout "${T_TIMEOUT} + 30")
        veloria_run_properties(${run} ${ctest_timeout}
            "${VELORIA_TEST_ENVIRONMENT};PHONON_BACKEND=${backend}${sink_environment}"
            "${T_COST}" "${T_LATENCY}")
    endforeach()
endfunction()

# veloria_add_run(NAME TARGET [PIPEWIRE] [LATENCY] [COST seconds]
#                 [DESKTOP_ARGS arg...] [ARGS arg...] [ENVIRONMENT var=value...])
# Runs a test program that veloria_add_test built once more, as NAME, in a
# desktop of its own with DESKTOP_ARGS (on PipeWire with its PulseAudio
# server instead of PulseAudio with PIPEWIRE: tools/test-desktop --pipewire),
# given ARGS (test functions, say), on the pinned back end with ENVIRONMENT
# added.
function(veloria_add_run name target)
    cmake_parse_arguments(R "PIPEWIRE;LATENCY" "COST" "DESKTOP_ARGS;ARGS;ENVIRONMENT" ${ARGN})
    set(server)
    if(R_PIPEWIRE)
        set(server --pipewire)
    endif()
    add_test(NAME ${name}
             COMMAND ${VELORIA_TEST_DESKTOP} ${server} --timeout 300 ${R_DESKTOP_ARGS}
                     -- $<TARGET_FILE:${target}> ${R_ARGS})
    set(environment "${VELORIA_TEST_ENVIRONMENT};PHONON_BACKEND=${VELORIA_PINNED_BACKEND}")
    if(R_ENVIRONMENT)
        string(APPEND environment ";${R_ENVIRONMENT}")
    endif()
    veloria_run_properties(${name} 330 "${environment}" "${R_COST}" "${R_LATENCY}")
endfunction()

# veloria_add_pipewire_run(TARGET [TEST_FUNCTION...]) runs an audio test that
# veloria_add_test registered once more, as TARGET_pipewire, on PipeWire with
# its PulseAudio server instead of PulseAudio (tools/test-desktop --pipewire);
# given test functions, only those. Both servers play from a fraction of a
# second of a stream, so a test process starved of the CPU for longer than
# that leaves a gap in what it plays: these runs are labelled "latency" and
# run alone.
function(veloria_add_pipewire_run target)
    veloria_add_run(${target}_pipewire ${target} PIPEWIRE LATENCY ARGS ${ARGN})
endfunction()

# veloria_add_scale_run(SUFFIX SCALE [desktop args...]) runs tst_formscale
# once more as tst_formscale_SUFFIX on a 2560 x 1600 screen with those
# desktop arguments; VELORIA_EXPECTED_SCALE is the factor the setting must
# give.
function(veloria_add_scale_run suffix scale)
    add_test(NAME tst_formscale_${suffix}
             COMMAND ${VELORIA_TEST_DESKTOP} --timeout 300 --screen 2560x1600x24 ${ARGN}
                     -- $<TARGET_FILE:tst_formscale>)
    veloria_run_properties(tst_formscale_${suffix} 330
        "${VELORIA_TEST_ENVIRONMENT};VELORIA_EXPECTED_SCALE=${scale}" "" FALSE)
endfunction()

# What every end-to-end test shares: CTest's own timeout a little beyond the
# desktop's, its cost, exit 77 as "skipped", the media registry.
function(veloria_e2e_test_properties test timeout cost)
    math(EXPR ctest_timeout "${timeout} + 30")
    set_tests_properties(${test} PROPERTIES
        TIMEOUT ${ctest_timeout}
        COST ${cost}
        SKIP_RETURN_CODE 77
        FIXTURES_REQUIRED media_registry
        ENVIRONMENT "VELORIA_GST_REGISTRY=${CMAKE_BINARY_DIR}/gst-registry.bin;PHONON_BACKEND=${VELORIA_PINNED_BACKEND}")
endfunction()

# End-to-end journeys: each starts the built program in its own desktop (with a
# window manager) and drives it by real input and the accessibility bus.
# veloria_add_e2e_test(NAME TIMEOUT COST [desktop args...]) runs
# tests/e2e/NAME.py (python3 -B: the run writes no byte code into the source
# tree). A script that exits with 77 reports itself skipped.
function(veloria_add_e2e_test name timeout cost)
    add_test(NAME e2e_${name}
             COMMAND ${VELORIA_TEST_DESKTOP} --wm --timeout ${timeout} ${ARGN}
                     -- /usr/bin/python3 -B ${VELORIA_E2E_DIR}/${name}.py $<TARGET_FILE:veloria>)
    veloria_e2e_test_properties(e2e_${name} ${timeout} ${cost})
endfunction()
# veloria_add_e2e_variant(NAME VARIANT TIMEOUT COST) runs e2e/NAME.py again
# as e2e_NAME_VARIANT: on PipeWire ("pipewire"), on Phonon's VLC back end
# ("vlc", which the script then requires to be the one loaded), both
# ("pipewire_vlc"), or on its GStreamer back end through pulsesink
# ("pulsesink", which the script requires as VELORIA_EXPECT_SINK says).
function(veloria_add_e2e_variant name variant timeout cost)
    set(desktop_args --wm)
    if(variant MATCHES "^pipewire")
        list(APPEND desktop_args --pipewire)
    endif()
    add_test(NAME e2e_${name}_${variant}
             COMMAND ${VELORIA_TEST_DESKTOP} ${desktop_args} --timeout ${timeout}
                     -- /usr/bin/python3 -B ${VELORIA_E2E_DIR}/${name}.py $<TARGET_FILE:veloria>)
    veloria_e2e_test_properties(e2e_${name}_${variant} ${timeout} ${cost})
    if(variant MATCHES "vlc$")
        set_tests_properties(e2e_${name}_${variant} PROPERTIES
            ENVIRONMENT "VELORIA_GST_REGISTRY=${CMAKE_BINARY_DIR}/gst-registry.bin;PHONON_BACKEND=phonon_vlc;VELORIA_EXPECT_BACKEND=phonon_vlc")
    elseif(variant STREQUAL "pulsesink")
        set_tests_properties(e2e_${name}_${variant} PROPERTIES
            ENVIRONMENT "VELORIA_GST_REGISTRY=${CMAKE_BINARY_DIR}/gst-registry.bin;PHONON_BACKEND=phonon_gstreamer;VELORIA_EXPECT_BACKEND=phonon_gstreamer;${VELORIA_PULSESINK_ENVIRONMENT}")
    elseif(VELORIA_PINNED_BACKEND STREQUAL "phonon_gstreamer")
        set_property(TEST e2e_${name}_${variant} APPEND PROPERTY ENVIRONMENT ${VELORIA_ALSASINK_ENVIRONMENT})
    endif()
endfunction()
# veloria_e2e_expect_sink(TEST SINK_PLUGIN): an ambient sound's end-to-end
# test on the pinned back end requires that sink (VELORIA_EXPECT_SINK) where
# that back end is GStreamer.
function(veloria_e2e_expect_sink test plugin)
    if(VELORIA_PINNED_BACKEND STREQUAL "phonon_gstreamer")
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT VELORIA_EXPECT_SINK=${plugin})
    endif()
endfunction()
# The light's path once more on a Wayland desktop (weston in the X server):
# veloria_add_wayland_e2e_test(NAME TIMEOUT COST [script args...]) runs
# tests/e2e/NAME.py there as e2e_NAME_wayland.
function(veloria_add_wayland_e2e_test name timeout cost)
    add_test(NAME e2e_${name}_wayland
             COMMAND ${VELORIA_TEST_DESKTOP} --wayland --timeout ${timeout}
                     -- /usr/bin/python3 -B ${VELORIA_E2E_DIR}/${name}.py
                        $<TARGET_FILE:veloria> ${ARGN})
    veloria_e2e_test_properties(e2e_${name}_wayland ${timeout} ${cost})
endfunction()
