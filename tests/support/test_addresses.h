// Every fixed loopback address the tests use, in one table. CTest runs tests in parallel, and
// each FTP server listens on the device's fixed port 2121, so each server gets an address of
// its own here; no address appears twice (a CTest check, test_addresses_test.sh, makes sure of
// that and that no test spells a 127.0.x.y address of its own). Servers on an ephemeral port
// (port 0) listen on kLoopback.
#pragma once

// Servers that bind port 0 and announce the port they got.
inline constexpr char kLoopback[] = "127.0.0.1";

// Nothing ever listens here, on any port: a server or device that does not answer. Connections
// are refused at once.
inline constexpr char kNothingListens[] = "127.0.9.1";

// tests/platform/ftp_test.cpp
inline constexpr char kFtpClientPyftpdlib[] = "127.0.4.2";

// tests/package/upload_test.cpp
inline constexpr char kUploadPyftpdlib[] = "127.0.4.10";
inline constexpr char kUploadSmallArchive[] = "127.0.4.11";
inline constexpr char kUploadNoDevice[] = "127.0.4.12";  // nothing listens
inline constexpr char kUploadPass530[] = "127.0.4.13";
inline constexpr char kUploadStor550[] = "127.0.4.14";
inline constexpr char kUploadFinal552[] = "127.0.4.15";
inline constexpr char kUploadCancelled[] = "127.0.4.16";
inline constexpr char kUploadOfflineDevice[] = "127.0.4.17";
inline constexpr char kUploadTestNormal[] = "127.0.4.18";
inline constexpr char kUploadTestPass530[] = "127.0.4.19";
inline constexpr char kUploadTestNoServer[] = "127.0.4.20";  // nothing listens
inline constexpr char kUploadQuitAfterLogin[] = "127.0.4.21";

// tests/package/package_test.cpp
inline constexpr char kPackageUploaded[] = "127.0.5.1";
inline constexpr char kPackageStor550[] = "127.0.5.2";
inline constexpr char kPackageCancelWhilePacking[] = "127.0.5.3";
inline constexpr char kPackageCancelOncePacked[] = "127.0.5.4";
inline constexpr char kPackageCancelBefore[] = "127.0.5.5";
inline constexpr char kPackageWithCameras[] = "127.0.5.6";
inline constexpr char kPackageCancelAtLastProgress[] = "127.0.5.7";
inline constexpr char kPackageCameraPointFails[] = "127.0.5.8";
inline constexpr char kPackageSpeedcamFails[] = "127.0.5.9";
inline constexpr char kPackageAreaFileFails[] = "127.0.5.10";
inline constexpr char kPackageArchiveFails[] = "127.0.5.11";

// tests/shell/batch_test.cpp
inline constexpr char kBatchDevice[] = "127.0.5.20";

// tests/shell/batch_if_new_test.cpp
inline constexpr char kIfNewDevice[] = "127.0.5.21";
inline constexpr char kIfNewAreaChanged[] = "127.0.5.22";
inline constexpr char kIfNewCamerasLeftOut[] = "127.0.5.23";
inline constexpr char kIfNewRecordEmpty[] = "127.0.5.24";
inline constexpr char kIfNewRecordCutShort[] = "127.0.5.25";
inline constexpr char kIfNewRecordGarbage[] = "127.0.5.26";
inline constexpr char kIfNewLocalFile[] = "127.0.5.27";
inline constexpr char kIfNewTimerService[] = "127.0.5.28";
inline constexpr char kIfNewUploadRefused[] = "127.0.5.29";
inline constexpr char kIfNewByChangeFiles[] = "127.0.5.31";

// tests/shell/window_qt_test.cpp
inline constexpr char kWindowDevice[] = "127.0.5.30";

// tests/shell/startup_test.cpp
inline constexpr char kStartupDevice[] = "127.0.5.40";
// Given for one run and never contacted (the device test is off).
inline constexpr char kStartupOneRunDevice[] = "127.0.5.41";

// tests/shell/job_pipeline_test.cpp
inline constexpr char kPipelineDevice[] = "127.0.5.50";
inline constexpr char kPipelinePbfDevice[] = "127.0.5.51";

// tests/shell/faults_test.cpp, one per row of its tables
inline constexpr char kFaultInputMissingAtGo[] = "127.0.6.10";
inline constexpr char kFaultDamagedOsmInput[] = "127.0.6.11";
inline constexpr char kFaultDamagedPbfInput[] = "127.0.6.12";
inline constexpr char kFaultDataFolderIsAFile[] = "127.0.6.13";
inline constexpr char kFaultDiskFullWhileImporting[] = "127.0.6.14";
inline constexpr char kFaultTempOsmRemoved[] = "127.0.6.15";
inline constexpr char kFaultBlitzOsmRemovedBetweenReads[] = "127.0.6.16";
inline constexpr char kFaultBlitzOsmRemovedBeforeCameras[] = "127.0.6.17";
inline constexpr char kFaultDownloadReset[] = "127.0.6.18";
inline constexpr char kFaultDownloadToAFullDisk[] = "127.0.6.19";
inline constexpr char kFaultDownloadStalls[] = "127.0.6.20";
inline constexpr char kFaultOutOfMemoryWhileFiltering[] = "127.0.6.21";
inline constexpr char kFaultDeviceNeverGreetsAtStartUp[] = "127.0.6.22";
inline constexpr char kFaultDeviceClosesOnPassAtStartUp[] = "127.0.6.23";
inline constexpr char kFaultUploadNeverGreets[] = "127.0.6.30";
inline constexpr char kFaultUploadClosesOnPass[] = "127.0.6.31";
inline constexpr char kFaultUploadClosesAfterPasv[] = "127.0.6.32";
inline constexpr char kFaultUploadGoneMidTransfer[] = "127.0.6.33";
inline constexpr char kFaultDataFolderReadOnly[] = "127.0.6.40";
inline constexpr char kFaultDataFolderNotWritable[] = "127.0.6.41";
inline constexpr char kFaultWorkingFolderFull[] = "127.0.6.42";
inline constexpr char kFaultDataFolderFull[] = "127.0.6.43";
inline constexpr char kFaultBatchUploadClosesOnPass[] = "127.0.6.50";
inline constexpr char kFaultBatchUploadClosesAfterPasv[] = "127.0.6.51";

// tests/shell/window_paint_xvfb_test.cpp
inline constexpr char kPaintSilentDevice[] = "127.0.7.1";

// tests/shell/kill_test.py (read from this table by the script)
inline constexpr char kKillTestDevice[] = "127.0.7.10";
// bench/soak.py (read from this table by the script)
inline constexpr char kSoakDevice[] = "127.0.7.11";

// tests/shell/progress_bar_test.cpp
inline constexpr char kProgressBarDevice[] = "127.0.7.2";
