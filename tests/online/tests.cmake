# The request tests read JSON replies.
foreach(t online_tests online_urlrequestqueue_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE PkgConfig::JSONCPP)
  endif()
endforeach()
