; SPDX-License-Identifier: BSD-2-Clause
; The sample board's stand-in for the tape utility: it restores nothing,
; says so with the command tail it was given, and ends with errorlevel 0,
; so that a restore run of the sample goes through as a real one would.
; The build assembles it (nasm -f bin) into sample-c/TAPE/TAPE.COM.
        org 100h
start:
        mov ah, 40h             ; the words, on standard output
        mov bx, 1
        mov cx, said_len
        mov dx, said
        int 21h
        mov ah, 40h             ; the command tail as given
        mov bx, 1
        xor ch, ch
        mov cl, [80h]
        mov dx, 81h
        int 21h
        mov ah, 40h
        mov bx, 1
        mov cx, 2
        mov dx, crlf
        int 21h
        mov ax, 4C00h           ; errorlevel 0
        int 21h
said:   db "TAPE stand-in of the sample board, nothing restored:"
said_len equ $ - said
crlf:   db 13, 10
