-- Sharing: procedures for the people a page is shared with and for its owner, invitations and their acceptance.
-- Owner-side procedures answer false (not an error) when the caller may not make the change.

create function private.display_name(p_user uuid) returns text
language sql stable security definer set search_path = public, pg_temp as $$
  select coalesce(nullif(btrim(u.raw_user_meta_data ->> 'name'), ''), split_part(u.email, '@', 1))
    from auth.users u where u.id = p_user
$$;

create function private.email_of(p_user uuid) returns text
language sql stable security definer set search_path = public, pg_temp as $$
  select email from auth.users where id = p_user
$$;

create function private.ring_share_change(p_root uuid, p_user uuid, p_owner uuid, p_role text) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform private.ring('me:' || p_user, 'share', jsonb_build_object('r', p_root, 'a', p_role));
  perform private.ring('me:' || p_owner, 'owned', '{}');
  perform private.ring('share:' || p_root, 'doc', jsonb_build_object('d', p_root));
end $$;

-- Turns the open invitations of a user's address into shares (at sign-in and when the address is confirmed).
create function private.accept_invites(p_user uuid) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_email text := private.email_of(p_user);
  v_invite public.share_invites;
begin
  for v_invite in select * from public.share_invites
                   where lower(email) = lower(v_email) and status = 'pending' and expires_at > now()
                     and owner_id <> p_user for update loop
    insert into public.shares (root_id, user_id, owner_id, role) values (v_invite.root_id, p_user, v_invite.owner_id, v_invite.role)
      on conflict (root_id, user_id) do update set role = excluded.role;
    update public.share_invites set status = 'accepted', accepted_by = p_user where id = v_invite.id;
    delete from public.share_endings where root_id = v_invite.root_id and user_id = p_user;
    perform private.ring_share_change(v_invite.root_id, p_user, v_invite.owner_id, v_invite.role);
  end loop;
end $$;

create function private.users_signed_in() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if new.email_confirmed_at is not null
     and (new.last_sign_in_at is distinct from old.last_sign_in_at or old.email_confirmed_at is null) then
    perform private.accept_invites(new.id);
  end if;
  return null;
end $$;
create trigger users_accept_invites after update on auth.users
  for each row execute function private.users_signed_in();

-- An account going away ends every share of its pages with "owner_gone" for the people they were shared with.
create function private.users_before_delete() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_share public.shares;
begin
  for v_share in select * from public.shares where owner_id = old.id loop
    insert into public.share_endings (root_id, user_id, reason) values (v_share.root_id, v_share.user_id, 'owner_gone')
      on conflict (root_id, user_id) do update set reason = excluded.reason, ended_at = now();
    perform private.ring('me:' || v_share.user_id, 'share', jsonb_build_object('r', v_share.root_id, 'a', null));
  end loop;
  delete from public.shares where owner_id = old.id;
  delete from public.share_invites where owner_id = old.id;
  delete from public.documents where owner_id = old.id;
  delete from public.workspace_tombstones where owner_id = old.id;
  return old;
end $$;
create trigger users_before_delete before delete on auth.users
  for each row execute function private.users_before_delete();

-- Guest side ---------------------------------------------------------------------------------------------------

create function public.page_role(p_page uuid) returns text
language sql stable security definer set search_path = public, pg_temp as $$
  select private.page_access(auth.uid(), p_page)
$$;

create function public.shared_with_me()
returns table (root_id uuid, role text, owner_id uuid, owner_name text, owner_email text, title text, shared_at timestamptz)
language sql stable security definer set search_path = public, pg_temp as $$
  select s.root_id, s.role, s.owner_id, private.display_name(s.owner_id), private.email_of(s.owner_id),
         coalesce(d.title, ''), s.created_at
    from public.shares s join public.documents d on d.id = s.root_id
   where s.user_id = auth.uid() and d.deleted_at is null and d.purged_at is null
   order by s.created_at, s.root_id
$$;

create function public.share_endings_mine()
returns table (root_id uuid, reason text)
language sql stable security definer set search_path = public, pg_temp as $$
  select e.root_id, e.reason from public.share_endings e where e.user_id = auth.uid() order by e.ended_at
$$;

create function public.share_leave(p_root uuid) returns boolean
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_owner uuid;
begin
  delete from public.shares where root_id = p_root and user_id = auth.uid() returning owner_id into v_owner;
  if v_owner is null then return false; end if;
  perform private.ring('me:' || v_owner, 'owned', '{}');
  return true;
end $$;

-- Owner side ---------------------------------------------------------------------------------------------------

create function private.owns_page(p_page uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (select 1 from public.documents where id = p_page and owner_id = auth.uid() and purged_at is null)
$$;

-- People and open invitations counted against a page's cap: those of every share root on its path.
create function private.people_on(p_page uuid) returns integer
language sql stable security definer set search_path = public, pg_temp as $$
  select (select count(distinct s.user_id) from public.shares s where s.root_id in (select private.share_roots_above(p_page)))::integer
       + (select count(*) from public.share_invites i
           where i.root_id in (select private.share_roots_above(p_page) union select p_page)
             and i.status = 'pending' and i.expires_at > now())::integer
$$;

create function public.my_shares()
returns table (root_id uuid, user_id uuid, invite_id uuid, name text, email text, role text, status text, expires_at timestamptz)
language sql stable security definer set search_path = public, pg_temp as $$
  select s.root_id, s.user_id, null::uuid, private.display_name(s.user_id), private.email_of(s.user_id), s.role,
         'accepted', null::timestamptz
    from public.shares s where s.owner_id = auth.uid()
  union all
  select i.root_id, null, i.id, split_part(i.email, '@', 1), i.email, i.role, 'invited', i.expires_at
    from public.share_invites i where i.owner_id = auth.uid() and i.status = 'pending' and i.expires_at > now()
  order by 1, 5
$$;

create function public.share_people(p_page uuid)
returns table (kind text, root_id uuid, user_id uuid, invite_id uuid, name text, email text, role text, status text, is_you boolean)
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_uid uuid := auth.uid();
  v_owner uuid;
  v_is_owner boolean;
begin
  if private.page_access(v_uid, p_page) is null then return; end if;
  v_owner := (select d.owner_id from public.documents d where d.id = p_page);
  v_is_owner := v_owner = v_uid;
  return query select 'owner'::text, null::uuid, v_owner, null::uuid, private.display_name(v_owner), private.email_of(v_owner),
                      'owner'::text, 'accepted'::text, v_is_owner;
  -- other guests' addresses are the owner's to see
  return query
    select 'person'::text, s.root_id, s.user_id, null::uuid, private.display_name(s.user_id),
           case when v_is_owner or s.user_id = v_uid then private.email_of(s.user_id) end,
           s.role, 'accepted'::text, s.user_id = v_uid
      from public.shares s where s.root_id in (select private.share_roots_above(p_page))
     order by s.created_at, s.user_id;
  if v_is_owner then
    return query
      select 'invite'::text, i.root_id, null::uuid, i.id, split_part(i.email, '@', 1), i.email, i.role,
             case when i.status = 'pending' and i.expires_at <= now() then 'expired' else i.status end, false
        from public.share_invites i
       where i.root_id in (select private.share_roots_above(p_page) union select p_page)
         and i.status in ('pending', 'bounced', 'expired')
       order by i.created_at, i.id;
  end if;
end $$;

create function public.share_people_cap(p_page uuid) returns json
language sql stable security definer set search_path = public, pg_temp as $$
  select case when private.owns_page(p_page) then json_build_object(
    'people', private.people_on(p_page),
    'cap', (private.plan_of(auth.uid())).max_share_people,
    'full', (private.plan_of(auth.uid())).max_share_people >= 0
            and private.people_on(p_page) >= (private.plan_of(auth.uid())).max_share_people) end
$$;

create function public.share_set_role(p_root uuid, p_user uuid, p_role text) returns boolean
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if p_role not in ('view', 'edit') or not private.owns_page(p_root) then return false; end if;
  update public.shares set role = p_role where root_id = p_root and user_id = p_user;
  if not found then return false; end if;
  perform private.ring_share_change(p_root, p_user, auth.uid(), p_role);
  return true;
end $$;

create function public.share_remove(p_root uuid, p_user uuid) returns boolean
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if not private.owns_page(p_root) then return false; end if;
  delete from public.shares where root_id = p_root and user_id = p_user;
  if not found then return false; end if;
  perform private.ring_share_change(p_root, p_user, auth.uid(), null);
  return true;
end $$;

create function public.share_invite_set_role(p_invite uuid, p_role text) returns boolean
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if p_role not in ('view', 'edit') then return false; end if;
  update public.share_invites set role = p_role
   where id = p_invite and owner_id = auth.uid() and status = 'pending';
  if not found then return false; end if;
  perform private.ring('me:' || auth.uid(), 'owned', '{}');
  return true;
end $$;

create function public.share_invite_revoke(p_invite uuid) returns boolean
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  update public.share_invites set status = 'revoked'
   where id = p_invite and owner_id = auth.uid() and status in ('pending', 'bounced', 'expired');
  if not found then return false; end if;
  perform private.ring('me:' || auth.uid(), 'owned', '{}');
  return true;
end $$;

-- The "share-invite" function's checks and bookkeeping; the function sends the e-mail when this says "ok".
create function public.share_invite(p_root uuid, p_email text, p_role text) returns json
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_uid uuid := auth.uid();
  v_email text := lower(btrim(coalesce(p_email, '')));
  v_plan public.plans;
  v_invite uuid;
begin
  if v_uid is null then return json_build_object('outcome', 'unauthorized'); end if;
  if p_root is null or p_role is null or p_role not in ('view', 'edit') then
    return json_build_object('outcome', 'bad_request');
  end if;
  if not exists (select 1 from public.documents where id = p_root and owner_id = v_uid
                  and deleted_at is null and purged_at is null) then
    return json_build_object('outcome', 'not_found');
  end if;
  if v_email !~ '^[^@\s]+@[^@\s]+\.[^@\s.]+$' or v_email ~ '\.\.' or v_email ~ '@\.' then
    return json_build_object('outcome', 'invalid_email');
  end if;
  if v_email = lower(private.email_of(v_uid)) then return json_build_object('outcome', 'own_email'); end if;
  if exists (select 1 from public.shares s join auth.users u on u.id = s.user_id
              where s.root_id in (select private.share_roots_above(p_root)) and lower(u.email) = v_email) then
    return json_build_object('outcome', 'already_has_access');
  end if;
  if exists (select 1 from public.share_invites where root_id = p_root and lower(email) = v_email
              and status = 'pending' and expires_at > now()) then
    return json_build_object('outcome', 'already_invited');
  end if;
  v_plan := private.plan_of(v_uid);
  if (select count(*) from public.share_invites where owner_id = v_uid and created_at > now() - interval '1 day')
     >= v_plan.max_invites_per_day then
    return json_build_object('outcome', 'limit');
  end if;
  if v_plan.max_share_people >= 0 and private.people_on(p_root) >= v_plan.max_share_people then
    return json_build_object('outcome', 'people_limit');
  end if;
  -- an expired or bounced invitation of the same address makes way for the new one
  update public.share_invites set status = 'expired'
   where root_id = p_root and lower(email) = v_email and status = 'pending';
  insert into public.share_invites (root_id, owner_id, email, role) values (p_root, v_uid, v_email, p_role)
  returning id into v_invite;
  perform private.ring('me:' || v_uid, 'owned', '{}');
  return json_build_object('outcome', 'ok', 'invite_id', v_invite, 'email', v_email,
                           'owner_name', private.display_name(v_uid),
                           'title', (select coalesce(title, '') from public.documents where id = p_root));
end $$;

-- Marks an invitation whose e-mail could not be delivered (called by the mail side with the service role).
create function public.share_invite_bounced(p_invite uuid) returns void
language sql security definer set search_path = public, pg_temp as $$
  update public.share_invites set status = 'bounced' where id = p_invite and status = 'pending'
$$;

revoke all on all functions in schema public from public, anon, authenticated;
grant execute on function
  public.cloud_log_pull(uuid, bigint), public.purge_documents(uuid[]), public.my_removed_documents(uuid[]),
  public.set_document_image_refs(uuid, text[], timestamptz), public.set_document_version_image_refs(uuid, text[]),
  public.my_plan_usage(), public.my_storage_usage(), public.my_flags(),
  public.submit_feedback(uuid, text, text, text, boolean, text),
  public.report_install(text, text, text, text, text),
  public.my_retention(), public.versions_over_count_cap(uuid, integer),
  public.commit_version_count_cap(uuid, uuid[], integer),
  public.page_role(uuid), public.shared_with_me(), public.share_endings_mine(), public.share_leave(uuid),
  public.my_shares(), public.share_people(uuid), public.share_people_cap(uuid), public.share_set_role(uuid, uuid, text),
  public.share_remove(uuid, uuid), public.share_invite_set_role(uuid, text), public.share_invite_revoke(uuid),
  public.share_invite(uuid, text, text)
  to authenticated;
grant execute on function public.submit_feedback(uuid, text, text, text, boolean, text) to anon;
grant execute on all functions in schema public to service_role;
grant execute on all functions in schema private to anon, authenticated, service_role;
