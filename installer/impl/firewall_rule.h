// The Windows Firewall rule that allows traffic for the running installer: added at start-up,
// removed at shutdown, through the firewall's COM objects. Every failure ends an operation
// quietly. Each operation initialises COM for itself (multithreaded; a thread already in another
// apartment is used as it is). Main thread; free functions.
#pragma once

#include <netfw.h>

#include <string>

// Makes sure an enabled rule named `name` allows `application`: an existing rule is pointed at
// it and enabled, else (or when that fails) the rule is made anew.
void AddFirewallRule(const std::wstring& name, const std::wstring& application);
// Removes the rule named `name` when there is one.
void RemoveFirewallRule(const std::wstring& name);

// The steps; each pointer returned is the caller's to release.
INetFwRules* GetFirewallRules();
INetFwRule* FindFirewallRule(INetFwRules* rules, const std::wstring& name);
bool RefreshFirewallRule(INetFwRule* rule, const std::wstring& application);
void CreateFirewallRule(INetFwRules* rules, const std::wstring& name, const std::wstring& application);
void DeleteFirewallRule(INetFwRules* rules, const std::wstring& name);
