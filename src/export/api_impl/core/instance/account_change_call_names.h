// The account-change operations of the call interface (e-mail change, password change, account
// deletion), one X(name) per asynchronous operation, for the declarations in Core, the installed
// bodies and their forwarding.
#pragma once

#define PC_ACCOUNT_CHANGE_CALL_NAMES(X)                                                                      \
  X(AccountChangeEmailStart) X(AccountChangeEmailIdentityVerifyPassword) X(AccountChangeEmailIdentitySendOtp) \
  X(AccountChangeEmailIdentityVerifyOtp) X(AccountChangeEmailIdentityVerifyTotp) X(AccountChangeEmailSendOtp) \
  X(AccountChangeEmailVerifyOtp) X(AccountChangeEmailReplace) X(AccountChangePasswordStart)                  \
  X(AccountChangePasswordIdentityVerifyPassword) X(AccountChangePasswordIdentitySendOtp)                     \
  X(AccountChangePasswordIdentityVerifyOtp) X(AccountChangePasswordIdentityVerifyTotp)                       \
  X(AccountChangePasswordConfirm) X(AccountChangePassword) X(AccountCheckDestroy) X(AccountDestroyStart)      \
  X(AccountDestroyIdentitySendOtp) X(AccountDestroyIdentityVerifyOtp) X(AccountDestroyIdentityVerifyPassword) \
  X(AccountDestroyIdentityVerifyTotp) X(AccountDestroyConfirm) X(AccountDestroy)
