# The systemd units the package installs, one line each:
#   cg_package_unit(system FILE)   a system unit, installed to /lib/systemd/system, enabled and
#                                  started by the package, stopped when it is removed
#   cg_package_unit(user FILE)     a user unit, installed to /usr/lib/systemd/user; each user
#                                  enables it (`systemctl --user enable --now NAME`)
# FILE is relative to the source folder. Units name the agent tree /opt/channelguard, as a manual
# install places it; the package writes its own tree folder there instead.
cg_package_unit(system packaging/systemd/channelguard.service)
cg_package_unit(user packaging/systemd/channelguard-notifier.service)
cg_package_unit(system packaging/systemd/channelguard-usb.service)
