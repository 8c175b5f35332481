// The shell link object (CLSID_ShellLink): IShellLinkW describes the link, IPersistFile saves it
// as a real ".lnk" file in the Shell Link Binary File Format (platform::shell::WriteShellLinkFile).
// Created with CoCreateInstance on a thread in a COM apartment; one object per thread.
#pragma once

#include "win32/base.h"
#include "win32/oleauto.h"
#include "win32/unknwn.h"

struct IShellLinkW : IUnknown {
  virtual HRESULT SetDescription(LPCWSTR description) = 0;
  virtual HRESULT SetWorkingDirectory(LPCWSTR folder) = 0;
  virtual HRESULT SetArguments(LPCWSTR arguments) = 0;
  virtual HRESULT SetIconLocation(LPCWSTR icon_path, int icon_index) = 0;
  virtual HRESULT SetPath(LPCWSTR target) = 0;

 protected:
  ~IShellLinkW() = default;
};

struct IPersistFile : IUnknown {
  // Writes the object to `file_name` (a Windows path); the folder must exist.
  virtual HRESULT Save(LPCOLESTR file_name, BOOL remember) = 0;

 protected:
  ~IPersistFile() = default;
};

extern const CLSID CLSID_ShellLink;
extern const IID IID_IShellLinkW;
extern const IID IID_IPersistFile;
