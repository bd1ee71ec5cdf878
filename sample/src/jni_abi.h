/* The Java Native Interface as the game sees it: the JNIEnv function table (JNI 1.6, 233 slots)
 * and the JavaVM invoke table (8 slots), declared by slot number. */
#ifndef ORIN_JNI_ABI_H
#define ORIN_JNI_ABI_H

#include "orin.h"

/* JNI primitive types at the widths Java gives them: jboolean is one unsigned byte and jlong 64
   bits; every reference type is an opaque pointer. */
typedef int32_t jint;
typedef int64_t jlong;
typedef uint8_t jboolean;
typedef float jfloat;
typedef double jdouble;
typedef void *jobject;
typedef jobject jclass;
typedef jobject jstring;
/* An incomplete struct type, so method IDs are a distinct pointer type that can only be handed
   back to JNI calls. */
typedef struct orin_method *jmethodID;
/* Argument cell for the A-variant calls, which take an array of these, one per parameter. */
typedef union {
    jboolean z;
    int8_t b;
    uint16_t c;
    int16_t s;
    jint i;
    jlong j;
    jfloat f;
    jdouble d;
    jobject l;
} jvalue;

/* A JNIEnv is a pointer to this table, so a JNIEnv * is what every JNI function receives as its
   first argument. */
struct jni_table {
    void *fn[233];
};
typedef const struct jni_table *JNIEnv;
struct jvm_table {
    void *fn[8];
};
typedef const struct jvm_table *JavaVM;

/* X-macros that expand to slot names in table order; JNI_TYPED lists ten return types, and each
   call macro gives three slots per type, plain, V and A, thirty in a row. */
#define JNI_TYPED(M) M(Object) M(Boolean) M(Byte) M(Char) M(Short) M(Int) M(Long) M(Float) M(Double) M(Void)
#define JNI_CALLS(T) JNI_Call##T##Method, JNI_Call##T##MethodV, JNI_Call##T##MethodA,
#define JNI_NV_CALLS(T) JNI_CallNonvirtual##T##Method, JNI_CallNonvirtual##T##MethodV, JNI_CallNonvirtual##T##MethodA,
#define JNI_STATIC_CALLS(T) JNI_CallStatic##T##Method, JNI_CallStatic##T##MethodV, JNI_CallStatic##T##MethodA,
#define JNI_FIELDS9(M) M(Object) M(Boolean) M(Byte) M(Char) M(Short) M(Int) M(Long) M(Float) M(Double)
#define JNI_PRIMS(M) M(Boolean) M(Byte) M(Char) M(Short) M(Int) M(Long) M(Float) M(Double)
#define JNI_GETF(T) JNI_Get##T##Field,
#define JNI_SETF(T) JNI_Set##T##Field,
#define JNI_GETSF(T) JNI_GetStatic##T##Field,
#define JNI_SETSF(T) JNI_SetStatic##T##Field,
#define JNI_NEWA(T) JNI_New##T##Array,
#define JNI_GETE(T) JNI_Get##T##ArrayElements,
#define JNI_RELE(T) JNI_Release##T##ArrayElements,
#define JNI_GETR(T) JNI_Get##T##ArrayRegion,
#define JNI_SETR(T) JNI_Set##T##ArrayRegion,

/* Slot numbers of the environment table, the first four reserved; CallVoidMethodA, for example, is
   34 + 9 * 3 + 2 = 63, since the call slots start after GetMethodID at 33 and Void stands ninth
   from zero in JNI_TYPED. */
enum jni_slot {
    JNI_reserved0, JNI_reserved1, JNI_reserved2, JNI_reserved3,
    JNI_GetVersion, JNI_DefineClass, JNI_FindClass, JNI_FromReflectedMethod, JNI_FromReflectedField,
    JNI_ToReflectedMethod, JNI_GetSuperclass, JNI_IsAssignableFrom, JNI_ToReflectedField, JNI_Throw,
    JNI_ThrowNew, JNI_ExceptionOccurred, JNI_ExceptionDescribe, JNI_ExceptionClear, JNI_FatalError,
    JNI_PushLocalFrame, JNI_PopLocalFrame, JNI_NewGlobalRef, JNI_DeleteGlobalRef, JNI_DeleteLocalRef,
    JNI_IsSameObject, JNI_NewLocalRef, JNI_EnsureLocalCapacity, JNI_AllocObject, JNI_NewObject,
    JNI_NewObjectV, JNI_NewObjectA, JNI_GetObjectClass, JNI_IsInstanceOf, JNI_GetMethodID,
    JNI_TYPED(JNI_CALLS)
    JNI_TYPED(JNI_NV_CALLS)
    JNI_GetFieldID,
    JNI_FIELDS9(JNI_GETF)
    JNI_FIELDS9(JNI_SETF)
    JNI_GetStaticMethodID,
    JNI_TYPED(JNI_STATIC_CALLS)
    JNI_GetStaticFieldID,
    JNI_FIELDS9(JNI_GETSF)
    JNI_FIELDS9(JNI_SETSF)
    JNI_NewString, JNI_GetStringLength, JNI_GetStringChars, JNI_ReleaseStringChars, JNI_NewStringUTF,
    JNI_GetStringUTFLength, JNI_GetStringUTFChars, JNI_ReleaseStringUTFChars, JNI_GetArrayLength,
    JNI_NewObjectArray, JNI_GetObjectArrayElement, JNI_SetObjectArrayElement,
    JNI_PRIMS(JNI_NEWA)
    JNI_PRIMS(JNI_GETE)
    JNI_PRIMS(JNI_RELE)
    JNI_PRIMS(JNI_GETR)
    JNI_PRIMS(JNI_SETR)
    JNI_RegisterNatives, JNI_UnregisterNatives, JNI_MonitorEnter, JNI_MonitorExit, JNI_GetJavaVM,
    JNI_GetStringRegion, JNI_GetStringUTFRegion, JNI_GetPrimitiveArrayCritical,
    JNI_ReleasePrimitiveArrayCritical, JNI_GetStringCritical, JNI_ReleaseStringCritical,
    JNI_NewWeakGlobalRef, JNI_DeleteWeakGlobalRef, JNI_ExceptionCheck, JNI_NewDirectByteBuffer,
    JNI_GetDirectBufferAddress, JNI_GetDirectBufferCapacity, JNI_GetObjectRefType,
    JNI_SLOT_COUNT
};
/* A slot list out of step with the table would send every later call to the wrong function; these
   checks stop the build instead. */
_Static_assert(JNI_SLOT_COUNT == 233, "JNI 1.6 has 233 slots");
_Static_assert(JNI_GetMethodID == 33 && JNI_CallVoidMethodA == 63 && JNI_GetFieldID == 94, "JNI slot order");
_Static_assert(JNI_GetStaticMethodID == 113 && JNI_NewStringUTF == 167 && JNI_GetJavaVM == 219, "JNI slot order");

/* JavaVM invoke table: three reserved slots, then DestroyJavaVM and the thread attach calls. */
enum jvm_slot {
    JVM_reserved0, JVM_reserved1, JVM_reserved2, JVM_DestroyJavaVM,
    JVM_AttachCurrentThread, JVM_DetachCurrentThread, JVM_GetEnv, JVM_AttachCurrentThreadAsDaemon
};

/* Calls slot S of the environment table as a function of type T. */
#define JNI_FN(env, S, T) ((T)(*(env))->fn[S])
/* Yields the function pointer cast to T; the caller passes the environment or VM again as the
   first argument, as in JNI_FN(env, JNI_FindClass, T)(env, name). */
#define JVM_FN(vm, S, T) ((T)(*(vm))->fn[S])

#endif
