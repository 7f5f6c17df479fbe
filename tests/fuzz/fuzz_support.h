// What the fuzz targets share: a working folder of their own, made once per process under
// $TMPDIR (else /tmp) and removed when the process ends; the headless main window in the state
// a job runs in; and the check that stops the fuzzer when a property fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The first call makes the scratch folder (with "osm_data/" and "glidewarden_data/") the
// working directory; later calls do nothing.
void EnterFuzzFolder();
// Forgets what earlier inputs showed and changed: a fresh main window, job_running 1.
void StartFuzzJob();
// Writes the bytes to a file of the working folder.
void WriteFuzzFile(const std::string& name, std::string_view bytes);
// Removes every entry of a folder of the working folder, keeping the folder.
void EmptyFuzzFolder(const std::string& name);
// The names of the entries in a folder of the working folder ("" for the folder itself),
// sorted.
std::vector<std::string> FuzzFolderEntries(const std::string& name);
// Ends the run with a message when a property that holds for every input does not: libFuzzer
// then keeps the input as a crash.
void FuzzCheck(bool holds, std::string_view what);

inline std::string_view FuzzBytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
