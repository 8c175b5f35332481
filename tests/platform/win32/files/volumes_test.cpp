/*
 * Checks the Win32 drive and volume queries against a described set of drives. The fixture patches
 * that description into the system root before each test, so the expected letters, types, labels
 * and sizes come from the table and not from the machine, except where a drive shows the host's
 * own figures. One test covers the drive list and drive types, the other volume details and free
 * space, including how strict each call is about the form of a path.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "drive_table.h"
#include "fixtures/scratch_root.h"
#include "win32/system_root.h"

namespace {


class VolumesTest : public fixtures::RootTest {
 protected:
  void SetUp() override { platform::SystemRoot::Get().PatchMachine({{"drives", files_tests::DescribedDrives()}}); }
};

TEST_F(VolumesTest, LogicalDrivesComeFromTheTable) {
  // Bit n stands for the letter n places after A: bit 2 is C, bit 10 is K and bit 25 is Z.
  const DWORD expected = (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 10) | (1u << 25);
  EXPECT_EQ(GetLogicalDrives(), expected);  // Z: is the host's own file system
  wchar_t strings[64];
  const DWORD length = GetLogicalDriveStringsW(64, strings);
  // Eight drives take four characters each, `C:\` plus a NUL, which makes 32. The explicit length
  // is needed because the text holds NULs in its middle.
  EXPECT_EQ(std::wstring(strings, length), std::wstring(L"C:\\\0D:\\\0E:\\\0F:\\\0G:\\\0H:\\\0K:\\\0Z:\\\0", 32));
  // The size needed also counts the NUL that ends the whole list, hence 33 and not 32.
  EXPECT_EQ(GetLogicalDriveStringsW(10, strings), 33u);

  EXPECT_EQ(GetDriveTypeW(L"C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(L"e:"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(L"K:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveTypeW(L"Z:\\"), DRIVE_REMOTE);
  EXPECT_EQ(GetDriveTypeW(L"Q:\\"), DRIVE_NO_ROOT_DIR);
  // An existing folder that is not a drive root gets the same answer as the missing drive Q.
  EXPECT_EQ(GetDriveTypeW(L"C:\\Windows\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(VolumesTest, VolumeInformationAndFreeSpace) {
  wchar_t label[32], file_system[MAX_PATH];
  DWORD serial = 0, component = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(L"F:\\", label, 32, &serial, &component, &flags, file_system, MAX_PATH));
  EXPECT_EQ(std::wstring(label), L"STORE");
  EXPECT_EQ(std::wstring(file_system), L"FAT32");
  EXPECT_EQ(component, 255u);
  EXPECT_EQ(flags & FILE_PERSISTENT_ACLS, 0u);
  ASSERT_TRUE(GetVolumeInformationW(L"C:\\", nullptr, 0, nullptr, nullptr, &flags, file_system, MAX_PATH));
  EXPECT_EQ(std::wstring(file_system), L"NTFS");
  EXPECT_NE(flags & FILE_PERSISTENT_ACLS, 0u);
  // The trailing backslash is required here, though GetDriveTypeW and GetDiskFreeSpaceExW accept a
  // bare drive.
  EXPECT_FALSE(GetVolumeInformationW(L"C:", nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_FALSE(GetVolumeInformationW(L"Q:\\", nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH));
  // NTFS needs five characters with its NUL, so a buffer of four is refused.
  EXPECT_FALSE(GetVolumeInformationW(L"C:\\", nullptr, 0, nullptr, nullptr, nullptr, file_system, 4));

  ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"D:", &free_to_caller, &total, &total_free));
  EXPECT_EQ(free_to_caller.QuadPart, 100000000000ull);
  EXPECT_EQ(total_free.QuadPart, 100000000000ull);
  EXPECT_GE(total.QuadPart, 100000000000ull);
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\Windows\\", &free_to_caller, nullptr, nullptr));
  // Shifting by 30 counts whole GiB, so any value from 50 up to just below 51 GiB passes.
  EXPECT_EQ(free_to_caller.QuadPart >> 30, 50u);
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"H:\\", &free_to_caller, &total, nullptr));  // the host's figures
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"C:\\NoSuchFolder\\", &free_to_caller, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"Q:\\", &free_to_caller, nullptr, nullptr));
}

}  // namespace
