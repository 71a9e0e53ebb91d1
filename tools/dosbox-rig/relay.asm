; RELAY.COM - the DOS side of the DOSBox test rig (nasm -f bin).
;
; Runs inside DOSBox and joins COM1, DOSBox's emulated modem, to COM2, a
; nullmodem port on which one ovalhub-sim car connects over TCP. It resets the
; modem, optionally switches on its telnet mode, dials the host, waits for
; CONNECT and then relays bytes both ways until the host hangs up (DCD drops)
; or the car leaves (DSR drops), so that everything between the car and the
; host passes through the modem emulation.
;
;   RELAY <divisor> <telnet> <target>     e.g.  RELAY 1 0 127.0.0.1:2323
;     divisor: UART divisor for both ports, 1 = 115200 baud, 2 = 57600
;     telnet:  1 sends ATNET1 before dialing, 0 leaves the modem plain
;     target:  what follows ATDT
;
; The UARTs are polled (no interrupts): a tight loop moves every received byte
; into a ring per direction and writes one byte whenever a transmitter is
; empty. Its account goes to C:\RELAY.TXT, one line of key=value words,
; written once connected and again at the end:
;   state=<usage|no-modem|no-connect|connected|host-left|car-left>
;   line_errors_com1/com2  reads of LSR with overrun, parity, framing or break
;   lsr_bits_com1/com2     those error bits, or-ed together (hex)
;   to_car/to_host         bytes relayed each way
;   ff_to_car/ff_to_host   how many of them were 255, the byte telnet escapes
;   ring_overflow          bytes dropped because a ring was full

        cpu 386
        org 100h

COM1    equ 3F8h
COM2    equ 2F8h
LSR     equ 5
MSR     equ 6
MCR     equ 4
RING    equ 4096                ; bytes per direction, a power of two
RMASK   equ RING - 1
LSR_DR  equ 01h                 ; data ready
LSR_ERR equ 1Eh                 ; overrun, parity, framing, break
LSR_THRE equ 20h                ; transmitter holding register empty
LSR_TEMT equ 40h                ; transmitter completely idle
MSR_DSR equ 20h
MSR_DCD equ 80h
TICK    equ 46Ch                ; BIOS tick count, 18.2 a second, in segment 0

; Reads a port's LSR into al, counting line errors.
%macro read_lsr 1               ; 1 or 2
        mov dx, COM%1 + LSR
        in al, dx
        test al, LSR_ERR
        jz %%ok
        inc dword [errors%1]
        mov ah, al
        and ah, LSR_ERR
        or [errbits%1], ah
%%ok:
%endmacro

start:
        cld
        push word 0
        pop fs
        mov word [state], st_usage
        mov si, 81h
        call skip_blanks
        lodsb
        sub al, '1'
        cmp al, 8
        ja finish
        inc al
        mov [divisor], al
        call skip_blanks
        lodsb
        sub al, '0'
        cmp al, 1
        ja finish
        mov [telnet], al
        call skip_blanks
        mov di, dial_target
        mov cx, 40
.copy:  lodsb
        cmp al, ' '
        jbe .copied
        stosb
        loop .copy
.copied:
        cmp di, dial_target
        je finish
        mov ax, 0Dh                  ; CR, then the terminating zero
        stosw

        mov dx, COM1
        call uart_init
        mov dx, COM2
        call uart_init

        mov word [state], st_nomodem
        mov si, cmd_atz
        mov bx, resp_ok
        mov cx, 91                   ; five seconds
        call command
        jc finish
        cmp byte [telnet], 0
        je .dial
        mov si, cmd_atnet
        mov bx, resp_ok
        mov cx, 91
        call command
        jc finish
.dial:
        mov word [state], st_noconnect
        mov si, dial_cmd
        mov bx, resp_connect
        mov cx, 182
        call command
        jc finish
        mov si, resp_lf              ; the rest of "CONNECT 57600"
        mov cx, 18
        call wait_for
        jc finish
        mov word [state], st_connected
        call write_status
        call relay

finish:
        mov cx, 3                    ; let the modem pass the last bytes on
        call pause_ticks
        mov dx, COM1 + MCR           ; dropping DTR hangs the modem up
        xor al, al
        out dx, al
        call write_status
        mov ax, 4C00h
        int 21h

skip_blanks:
        cmp byte [si], ' '
        je .next
        cmp byte [si], 9
        jne .done
.next:  inc si
        jmp skip_blanks
.done:  ret

; dx = port base. 8N1 at the chosen divisor, FIFOs on and cleared, polled,
; DTR, RTS and OUT2 raised.
uart_init:
        mov bx, dx
        lea dx, [bx + 3]
        mov al, 80h                  ; divisor latch
        out dx, al
        mov dx, bx
        mov al, [divisor]
        out dx, al
        inc dx
        xor al, al
        out dx, al
        lea dx, [bx + 3]
        mov al, 03h
        out dx, al
        lea dx, [bx + 2]
        mov al, 07h
        out dx, al
        lea dx, [bx + 1]
        xor al, al
        out dx, al
        lea dx, [bx + 4]
        mov al, 0Bh
        out dx, al
        lea dx, [bx + 5]
        in al, dx                    ; clear stale status and data
        mov dx, bx
        in al, dx
        lea dx, [bx + 6]
        in al, dx
        ret

; Sends the zero-terminated text at si to the modem, then waits cx ticks for
; the text at bx. CF set on time-out.
command:
        push bx
.send:  lodsb
        test al, al
        jz .sent
        mov ah, al
.wait:  mov dx, COM1 + LSR
        in al, dx
        test al, LSR_DR
        jz .nodata
        mov dx, COM1                 ; the echo is not needed
        in al, dx
        jmp .wait
.nodata:
        test al, LSR_THRE
        jz .wait
        mov dx, COM1
        mov al, ah
        out dx, al
        jmp .send
.sent:  pop si
        ; fall through

; Waits up to cx ticks for the zero-terminated text at si from the modem.
; CF set on time-out.
wait_for:
        mov bx, si
        mov di, si
        mov ax, [fs:TICK]
        mov [t0], ax
.poll:  mov ax, [fs:TICK]
        sub ax, [t0]
        cmp ax, cx
        ja .late
        mov dx, COM1 + LSR
        in al, dx
        test al, LSR_DR
        jz .poll
        mov dx, COM1
        in al, dx
.match: cmp al, [di]
        jne .miss
        inc di
        cmp byte [di], 0
        jne .poll
        clc
        ret
.miss:  cmp di, bx
        je .poll
        mov di, bx
        jmp .match
.late:  stc
        ret

pause_ticks:
        mov ax, [fs:TICK]
        mov [t0], ax
.wait:  mov ax, [fs:TICK]
        sub ax, [t0]
        cmp ax, cx
        jb .wait
        ret

; The relay proper; returns with [state] saying who left.
relay:
.rx1:   read_lsr 1
        test al, LSR_DR
        jz .tx2
        mov dx, COM1
        in al, dx
        mov bx, [head12]
        mov [ring12 + bx], al
        inc bx
        and bx, RMASK
        cmp bx, [tail12]
        je .full12
        mov [head12], bx
        inc dword [bytes12]
        cmp al, 0FFh
        jne .rx1
        inc dword [ff12]
        jmp .rx1
.full12:
        inc dword [overflow]
        jmp .rx1
.tx2:   mov bx, [tail12]
        cmp bx, [head12]
        je .rx2
        read_lsr 2
        test al, LSR_THRE
        jz .rx2
        mov al, [ring12 + bx]
        mov dx, COM2
        out dx, al
        inc bx
        and bx, RMASK
        mov [tail12], bx

.rx2:   read_lsr 2
        test al, LSR_DR
        jz .tx1
        mov byte [car_seen], 1       ; the nullmodem raises no DCD: the first byte tells
        mov dx, COM2
        in al, dx
        mov bx, [head21]
        mov [ring21 + bx], al
        inc bx
        and bx, RMASK
        cmp bx, [tail21]
        je .full21
        mov [head21], bx
        inc dword [bytes21]
        cmp al, 0FFh
        jne .rx2
        inc dword [ff21]
        jmp .rx2
.full21:
        inc dword [overflow]
        jmp .rx2
.tx1:   mov bx, [tail21]
        cmp bx, [head21]
        je .lines
        read_lsr 1
        test al, LSR_THRE
        jz .lines
        mov al, [ring21 + bx]
        mov dx, COM1
        out dx, al
        inc bx
        and bx, RMASK
        mov [tail21], bx

.lines: mov dx, COM1 + MSR
        in al, dx
        test al, MSR_DCD
        jz .nodcd
        mov byte [dcd_seen], 1
        jmp .car
.nodcd: cmp byte [dcd_seen], 0
        je .car
        mov word [state], st_hostleft
        ret
.car:   cmp byte [car_seen], 0
        je .rx1
        mov dx, COM2 + MSR
        in al, dx
        test al, MSR_DSR
        jz .nodsr
        mov byte [dsr_seen], 1
        jmp .rx1
.nodsr: cmp byte [dsr_seen], 0
        je .rx1
        mov word [state], st_carleft
        ; the car's last bytes (its final ACKs) still go to the host
.drain: mov bx, [tail21]
        cmp bx, [head21]
        je .idle
        read_lsr 1
        test al, LSR_THRE
        jz .drain
        mov al, [ring21 + bx]
        mov dx, COM1
        out dx, al
        inc bx
        and bx, RMASK
        mov [tail21], bx
        jmp .drain
.idle:  read_lsr 1
        test al, LSR_TEMT
        jz .idle
        ret

; Writes C:\RELAY.TXT afresh.
write_status:
        mov di, outbuf
        mov si, [state]
        call put_str
        mov si, k_err1
        call put_str
        mov eax, [errors1]
        call put_dec
        mov si, k_err2
        call put_str
        mov eax, [errors2]
        call put_dec
        mov si, k_bits1
        call put_str
        mov al, [errbits1]
        call put_hex
        mov si, k_bits2
        call put_str
        mov al, [errbits2]
        call put_hex
        mov si, k_tocar
        call put_str
        mov eax, [bytes12]
        call put_dec
        mov si, k_tohost
        call put_str
        mov eax, [bytes21]
        call put_dec
        mov si, k_ff12
        call put_str
        mov eax, [ff12]
        call put_dec
        mov si, k_ff21
        call put_str
        mov eax, [ff21]
        call put_dec
        mov si, k_overflow
        call put_str
        mov eax, [overflow]
        call put_dec
        mov ax, 0A0Dh
        stosw
        mov ah, 3Ch
        xor cx, cx
        mov dx, fname
        int 21h
        jc .done
        mov bx, ax
        mov cx, di
        sub cx, outbuf
        mov ah, 40h
        mov dx, outbuf
        int 21h
        mov ah, 3Eh
        int 21h
.done:  ret

put_str:
        lodsb
        test al, al
        jz .done
        stosb
        jmp put_str
.done:  ret

put_dec:                             ; eax, unsigned
        mov ebx, 10
        xor cx, cx
.div:   xor edx, edx
        div ebx
        push dx
        inc cx
        test eax, eax
        jnz .div
.out:   pop ax
        add al, '0'
        stosb
        loop .out
        ret

put_hex:                             ; al, two digits
        mov ah, al
        shr al, 4
        call .digit
        mov al, ah
        and al, 0Fh
.digit: add al, '0'
        cmp al, '9'
        jbe .store
        add al, 'A' - '9' - 1
.store: stosb
        ret

cmd_atz         db 'ATZ', 13, 0
cmd_atnet       db 'ATNET1', 13, 0
resp_ok         db 'OK', 0
resp_connect    db 'CONNECT', 0
resp_lf         db 10, 0
fname           db 'C:\RELAY.TXT', 0
st_usage        db 'state=usage', 0
st_nomodem      db 'state=no-modem', 0
st_noconnect    db 'state=no-connect', 0
st_connected    db 'state=connected', 0
st_hostleft     db 'state=host-left', 0
st_carleft      db 'state=car-left', 0
k_err1          db ' line_errors_com1=', 0
k_err2          db ' line_errors_com2=', 0
k_bits1         db ' lsr_bits_com1=', 0
k_bits2         db ' lsr_bits_com2=', 0
k_tocar         db ' to_car=', 0
k_tohost        db ' to_host=', 0
k_ff12          db ' ff_to_car=', 0
k_ff21          db ' ff_to_host=', 0
k_overflow      db ' ring_overflow=', 0
dial_cmd        db 'ATDT'
dial_target     times 44 db 0

        alignb 4
errors1         dd 0
errors2         dd 0
bytes12         dd 0
bytes21         dd 0
ff12            dd 0
ff21            dd 0
overflow        dd 0
state           dw 0
t0              dw 0
head12          dw 0
tail12          dw 0
head21          dw 0
tail21          dw 0
divisor         db 1
telnet          db 0
errbits1        db 0
errbits2        db 0
car_seen        db 0
dsr_seen        db 0
dcd_seen        db 0

        section .bss
ring12          resb RING
ring21          resb RING
outbuf          resb 256
