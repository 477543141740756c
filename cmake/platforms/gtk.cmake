# The gtk platform: the program's window is GTK 3 with WebKitGTK 4.1.
if(CORVELLE_BUILD_APP)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()
