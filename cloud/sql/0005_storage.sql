-- Storage: the private "attachments" bucket (pictures, one folder per owner) and the public "updates" area.

insert into storage.buckets (id, name, public, file_size_limit) values
  ('attachments', 'attachments', false, 52428800),
  ('updates', 'updates', true, null)
on conflict (id) do nothing;

create function private.attachment_owner(p_name text) returns uuid language sql immutable as $$
  select case when p_name ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/[0-9a-f]{64}\.[a-z0-9]{1,10}$'
              then split_part(p_name, '/', 1)::uuid end
$$;

-- A guest may add pictures to the folder of an owner who shares an editable page with them.
create function private.guest_may_add_object(p_name text) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (
    select 1 from public.shares s join public.documents r on r.id = s.root_id
     where s.user_id = auth.uid() and s.owner_id = private.attachment_owner(p_name) and s.role = 'edit'
       and r.deleted_at is null and r.purged_at is null)
$$;

-- A guest reads a picture of the owner's folder only when a page they can see refers to it.
create function private.guest_may_read_object(p_name text) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (
    select 1 from public.document_image_refs r join public.documents d on d.id = r.document_id
     where r.hash = split_part(split_part(p_name, '/', 2), '.', 1)
       and d.owner_id = private.attachment_owner(p_name)
       and private.page_access(auth.uid(), d.id) is not null)
$$;

create policy attachments_select on storage.objects for select to authenticated
  using (bucket_id = 'attachments'
         and ((storage.foldername(name))[1] = auth.uid()::text or private.guest_may_read_object(name)));
create policy attachments_insert on storage.objects for insert to authenticated
  with check (bucket_id = 'attachments' and private.attachment_owner(name) is not null
              and (private.attachment_owner(name) = auth.uid() or private.guest_may_add_object(name)));
create policy attachments_update on storage.objects for update to authenticated
  using (bucket_id = 'attachments' and private.attachment_owner(name) = auth.uid())
  with check (bucket_id = 'attachments' and private.attachment_owner(name) = auth.uid());
create policy attachments_delete on storage.objects for delete to authenticated
  using (bucket_id = 'attachments' and private.attachment_owner(name) = auth.uid());

create policy updates_read on storage.objects for select to anon, authenticated using (bucket_id = 'updates');

create function private.object_size(p_metadata jsonb) returns bigint language sql immutable as $$
  select coalesce(case when p_metadata ->> 'size' ~ '^[0-9]+$' then (p_metadata ->> 'size')::bigint end, 0)
$$;

-- Quotas count against the folder's owner, also for a guest's upload.
create function private.objects_before_write() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_owner uuid := private.attachment_owner(new.name);
  v_size bigint := private.object_size(new.metadata);
  v_growth bigint := v_size - case when tg_op = 'UPDATE' then private.object_size(old.metadata) else 0 end;
  v_plan public.plans;
  v_pictures bigint;
begin
  if new.bucket_id <> 'attachments' or auth.uid() is null then return new; end if;
  if v_owner is null or not (v_owner = auth.uid() or (tg_op = 'INSERT' and private.guest_may_add_object(new.name))) then
    return new;  -- the row-level check refuses it
  end if;
  v_plan := private.plan_of(v_owner);
  if v_size > v_plan.max_item_bytes then
    perform private.refuse('nuvel_too_large', 'this picture is larger than the service accepts');
  end if;
  select object_bytes into v_pictures from public.accounts where user_id = v_owner;
  if v_growth > 0 and v_plan.max_picture_bytes >= 0 and coalesce(v_pictures, 0) + v_growth > v_plan.max_picture_bytes then
    perform private.refuse('nuvel_picture_limit', 'the plan''s picture storage is used up');
  end if;
  perform private.check_quota(v_owner, v_growth);
  perform private.note_write();
  new.owner := auth.uid();
  return new;
end $$;

create function private.objects_after_write() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if tg_op in ('UPDATE', 'DELETE') and old.bucket_id = 'attachments' then
    perform private.add_bytes(private.attachment_owner(old.name), 'object', -private.object_size(old.metadata));
  end if;
  if tg_op in ('INSERT', 'UPDATE') and new.bucket_id = 'attachments' then
    perform private.add_bytes(private.attachment_owner(new.name), 'object', private.object_size(new.metadata));
  end if;
  return null;
end $$;

create trigger objects_before_write before insert or update on storage.objects
  for each row execute function private.objects_before_write();
create trigger objects_after_write after insert or update or delete on storage.objects
  for each row execute function private.objects_after_write();

grant execute on all functions in schema private to anon, authenticated, service_role;
